// The page scripts in Chromium: each table of cases.mjs, one browser for all.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { hosts, tables } from './cases.mjs';
import { launchChromium } from './chromium.mjs';
import { coreBridgeScript, integrationScript, linkRuleScript } from './scripts.mjs';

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

describe('the shell bridge script', { concurrency: 2 }, () => {
  const key = 'K3y"\\of-the-process!';
  // A transport that keeps each message text where the test reads it, and
  // answers with it.
  const transport = `(function () { var sent = [];
    Object.defineProperty(window, '__sent_for_testing', { value: sent });
    return function (body) { sent.push(body); return Promise.resolve(body.length); }; })()`;
  const script = coreBridgeScript(key, transport);

  test('no hook of the page sees the key; the envelope carries it intact', async () => {
    const out = await engine.evaluateWith(`${hosts.www}/`, [script], async () => {
      const seen = [];
      const note = (v) => {
        seen.push(typeof v === 'object' && v !== null ? Object.keys(v).join(',') : String(v));
      };
      const stringify = JSON.stringify;
      const concat = String.prototype.concat;
      Object.prototype.toJSON = function () { note(this); return this; };
      Object.defineProperty(Object.prototype, 'key', {
        configurable: true, get() { note('get key'); return undefined; }, set(v) { note(v); } });
      String.prototype.concat = function () { note(this); return concat.apply(this, arguments); };
      JSON.stringify = function (v) { note(v); return stringify.apply(JSON, arguments); };
      const answer = await window.__QUENFOLD_BRIDGE__.invoke('plugin:x|y', { a: [1, { b: 2 }] });
      delete Object.prototype.toJSON;
      delete Object.prototype.key;
      String.prototype.concat = concat;
      JSON.stringify = stringify;
      return { seen, answer, sent: window.__sent_for_testing };
    });
    assert.equal(out.sent.length, 1);
    assert.deepEqual(JSON.parse(out.sent[0]), { key, name: 'plugin:x|y', args: { a: [1, { b: 2 }] } });
    assert.equal(out.answer, out.sent[0].length);
    assert.deepEqual(out.seen.filter((v) => v.includes('key') || v.includes('K3y')), []);
  });

  test('names and arguments the way pages give them', async () => {
    const out = await engine.evaluateWith(`${hosts.www}/`, [script], async () => {
      const bridge = window.__QUENFOLD_BRIDGE__;
      const settle = (p) => p.then(() => 'sent', (e) => ({ refused: e }));
      const refused = await settle(bridge.invoke({ toString() { throw new Error('bad name'); } }));
      await bridge.invoke(5);
      await bridge.invoke('n', function () {});
      await bridge.invoke('n', null);
      const cyclic = {};
      cyclic.self = cyclic;
      const cycle = await settle(bridge.invoke('n', cyclic));
      return { refused, cycle, frozen: Object.isFrozen(bridge), sent: window.__sent_for_testing };
    });
    assert.equal(out.refused.refused, 'Error: bad name');
    assert.match(out.cycle.refused, /TypeError/);
    assert.equal(out.frozen, true);
    assert.deepEqual(out.sent.map((t) => { const m = JSON.parse(t); delete m.key; return m; }), [
      { name: '5' },
      { name: 'n' },
      { name: 'n', args: null },
    ]);
  });
});
