// The page scripts in Chromium: each table of cases.mjs, one browser for all.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { hosts, tables } from './cases.mjs';
import { launchChromium } from './chromium.mjs';
import { integrationScript, linkRuleScript } from './scripts.mjs';

let engine;
before(async () => {
  engine = await launchChromium();
});
after(async () => {
  await engine?.close();
});

// Cases are independent (one browser context each), so they run side by side.
const kConcurrency = 4;

for (const [table, cases] of Object.entries(tables)) {
  describe(table, { concurrency: kConcurrency }, () => {
    for (const c of cases) {
      test(c.name, async () => {
        const outcome = await engine.run(c);
        const expected = { invokes: [], errors: [], ...c.expect };
        const actual = Object.fromEntries(Object.keys(expected).map((k) => [k, outcome[k]]));
        assert.deepEqual(actual, expected);
      });
    }
  });
}

describe('what the scripts leave visible to the page', { concurrency: 2 }, () => {
  test('the integration script adds only the page flag and replaces window.open', async () => {
    assert.deepEqual(await engine.globalsAddedBy(`${hosts.www}/`, integrationScript()), {
      added: ['__QUENFOLD_DESKTOP__'],
      openReplaced: true,
    });
  });
  test('the opener link rule adds nothing', async () => {
    assert.deepEqual(await engine.globalsAddedBy(`${hosts.foreign}/`, linkRuleScript()), {
      added: [],
      openReplaced: false,
    });
  });
});
