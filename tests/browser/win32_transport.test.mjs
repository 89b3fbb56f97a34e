// The Windows bridge transport (src/shell/win32/transport.js) in Chromium,
// over a stand-in for the engine's message channel: calls are numbered and
// posted, answers settle their own call only, and what the transport uses is
// captured before page script can replace it.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { findChromium } from './chromium.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
// The native side fills in its body limit (src/shell/core/bridge_limits.h).
const kMaxBody = 4 * 1024 * 1024;
const transport = readFileSync(resolve(root, 'src/shell/win32/transport.js'), 'utf8').replace(
  '@MAX_BODY@',
  String(kMaxBody),
);

// A posted message: the call number, a line break, the body as it is.
const unpost = (m) => {
  const at = m.indexOf('\n');
  return at < 0 ? m : { id: Number(m.slice(0, at)), body: m.slice(at + 1) };
};

let browser;
before(async () => {
  browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking'],
    chromiumSandbox: process.getuid?.() !== 0,
  });
});
after(async () => {
  await browser?.close();
});

// Runs `f(transport text)` in a fresh page.
async function inPage(f) {
  const page = await browser.newPage();
  try {
    return await page.evaluate(f, transport);
  } finally {
    await page.close();
  }
}

test('answers settle their own call; malformed, unknown and repeated answers are ignored', async () => {
  const outcome = await inPage(async (text) => {
    const listeners = [];
    const posted = [];
    window.chrome = {
      webview: {
        postMessage: (m) => posted.push(m),
        addEventListener: (type, f) => type === 'message' && listeners.push(f),
      },
    };
    const send = (0, eval)(text);
    // The page replaces what it can after the transport is set up.
    const stringify = JSON.stringify;
    const all = Promise.all.bind(Promise);
    window.chrome.webview.postMessage = () => posted.push('through the replaced channel');
    JSON.stringify = () => 'tampered';
    JSON.parse = () => ({ id: 1, ok: true, payload: 'forged' });
    window.Promise = function () {
      throw new Error('replaced Promise');
    };

    const deliver = (data) => listeners.forEach((f) => f({ data }));
    const results = [];
    const track = (p, name) =>
      p.then((v) => results.push([name, 'ok', v]), (e) => results.push([name, 'error', e]));
    const calls = [track(send('body-a'), 'a'), track(send('body-b'), 'b'), track(send('c'), 'c')];
    deliver('not json');
    deliver('null');
    deliver(stringify({ id: 99, ok: true, payload: 1 }));
    deliver(stringify({ id: 2, ok: true, payload: { x: 1 } }));
    deliver(stringify({ id: 1, ok: false, payload: 'Command x not allowed by ACL' }));
    deliver(stringify({ id: 3, ok: true }));
    deliver(stringify({ id: 3, ok: false, payload: 'a second answer' }));
    await all(calls);
    return { posted, results, listeners: listeners.length };
  });
  assert.equal(outcome.listeners, 1);
  assert.deepEqual(outcome.posted.map(unpost), [
    { id: 1, body: 'body-a' },
    { id: 2, body: 'body-b' },
    { id: 3, body: 'c' },
  ]);
  assert.deepEqual(outcome.results, [
    ['b', 'ok', { x: 1 }],
    ['a', 'error', 'Command x not allowed by ACL'],
    ['c', 'ok', null],
  ]);
});

test('without the engine channel every call is rejected', async () => {
  const outcome = await inPage(async (text) => {
    delete window.chrome;
    const send = (0, eval)(text);
    try {
      await send('body');
      return 'resolved';
    } catch (e) {
      return e;
    }
  });
  assert.equal(outcome, 'the native channel is missing');
});

test('a page hooking toJSON or the envelope getters never sees a call body', async () => {
  const outcome = await inPage(async (text) => {
    const posted = [];
    window.chrome = {
      webview: { postMessage: (m) => posted.push(m), addEventListener: () => {} },
    };
    const send = (0, eval)(text);
    const seen = [];
    Object.defineProperty(Object.prototype, 'toJSON', {
      configurable: true,
      value: function () {
        seen.push(String(this.body ?? ''));
        return this;
      },
    });
    Object.defineProperty(Object.prototype, 'body', {
      configurable: true,
      get() {
        seen.push('getter');
        return undefined;
      },
      set(v) {
        seen.push(String(v));
      },
    });
    send('{"key":"secret-key"}');
    delete Object.prototype.toJSON;
    delete Object.prototype.body;
    return { posted, seen };
  });
  assert.deepEqual(outcome.seen, []);
  assert.deepEqual(outcome.posted.map(unpost), [{ id: 1, body: '{"key":"secret-key"}' }]);
});

test('a body over the limit is refused without being posted; one at the limit is posted', async () => {
  const outcome = await inPage(async (text) => {
    const posted = [];
    window.chrome = {
      webview: { postMessage: (m) => posted.push(m.length), addEventListener: () => {} },
    };
    const send = (0, eval)(text);
    const limit = 4 * 1024 * 1024;
    const over = await send('x'.repeat(limit + 1)).then(
      () => 'sent',
      (e) => e,
    );
    send('x'.repeat(limit));
    return { over, posted };
  });
  assert.equal(outcome.over, 'the bridge call is too large');
  assert.deepEqual(outcome.posted, [kMaxBody + 2]);
});
