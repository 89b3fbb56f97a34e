// Runs the cases of cases.mjs in Debian's Chromium through playwright-core.
// The service is simulated by request routing: every request of a page is
// answered here, so pages get real service origins without any network.
import { accessSync, constants } from 'node:fs';
import { delimiter, join } from 'node:path';
import { chromium } from 'playwright-core';
import { kOpenCommand, pageHtml, runExpression } from './cases.mjs';
import { startupScripts } from './scripts.mjs';

// Flags for a closed network: nothing may reach out on its own.
const kArgs = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  // Requests are answered by routing; no host name needs resolving.
  '--host-resolver-rules=MAP * ~NOTFOUND',
];

export function findChromium() {
  if (process.env.QUENFOLD_CHROMIUM) return process.env.QUENFOLD_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    const candidate = join(dir, 'chromium');
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {}
  }
  return '/usr/bin/chromium';
}

// Playwright runs init scripts in frames too; the shell registers its start-up
// scripts for top-level documents only, so the harness does the same.
const topOnly = (script) => `if (window === window.top) {\n${script}\n}`;

export async function launchChromium() {
  const browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: kArgs,
    // Playwright passes --no-sandbox unless asked for the sandbox; Chromium
    // needs it only when run as root.
    chromiumSandbox: process.getuid?.() !== 0,
  });

  async function run(c) {
    const context = await browser.newContext();
    try {
      const top = new URL(c.url);
      const served = new Map([[top.href, pageHtml(c.head, c.body)]]);
      for (const [path, body] of Object.entries(c.pages || {})) {
        served.set(new URL(path, top).href, pageHtml('', body));
      }
      // Late requests (a popup still loading) may outlive the context.
      await context.route('**/*', (route) => {
        const url = route.request().url();
        const body = served.get(url) ?? `<!doctype html><title>${url}</title>`;
        return route.fulfill({ status: 200, contentType: 'text/html', body }).catch(() => {});
      });
      for (const script of startupScripts(c.bridge)) await context.addInitScript(topOnly(script));

      const page = await context.newPage();
      await page.goto(top.href);
      const act = c.act || {};
      const where = act.frame ? page.frames()[1] : page;
      let popup;
      if (act.awaitPopup) {
        await where.evaluate('probe.letThrough = true');
        const popupEvent = page.waitForEvent('popup', { timeout: 5000 });
        await perform(where, act);
        popup = await popupEvent;
        await popup.waitForLoadState('domcontentloaded');
      } else {
        await perform(where, act);
      }

      const outcome = await where.evaluate('probe.report()');
      const calls = await page.evaluate('window.__quenfold_invokes_for_testing');
      outcome.invokes = calls.map((call) =>
        call.name === kOpenCommand && Object.keys(call.args).join() === 'url'
          ? call.args.url
          : call);
      if (popup) outcome.popup = popup.url();
      return outcome;
    } finally {
      await context.close();
    }
  }

  // Runs a script on a page of the given origin that has only the bridge, and
  // answers the names it adds to window and whether window.open changed.
  async function globalsAddedBy(url, script) {
    const context = await browser.newContext();
    try {
      await context.route('**/*', (route) =>
        route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html>' }).catch(() => {}));
      await context.addInitScript(topOnly(startupScripts('recording')[0]));
      const page = await context.newPage();
      await page.goto(url);
      return await page.evaluate((text) => {
        const before = new Set(Object.getOwnPropertyNames(window));
        const open = window.open;
        (0, eval)(text);
        return {
          added: Object.getOwnPropertyNames(window).filter((n) => !before.has(n)),
          openReplaced: window.open !== open,
        };
      }, script);
    } finally {
      await context.close();
    }
  }

  // Evaluates `fn(arg)` on a page of `url` whose top-level documents start
  // with `scripts`, and answers its result.
  async function evaluateWith(url, scripts, fn, arg) {
    const context = await browser.newContext();
    try {
      await context.route('**/*', (route) =>
        route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html>' }).catch(() => {}));
      for (const script of scripts) await context.addInitScript(topOnly(script));
      const page = await context.newPage();
      await page.goto(url);
      return await page.evaluate(fn, arg);
    } finally {
      await context.close();
    }
  }

  return { run, globalsAddedBy, evaluateWith, close: () => browser.close() };
}

async function perform(where, act) {
  if (act.click) {
    await where.click(act.click, { modifiers: act.modifiers || [] });
  } else if (act.run) {
    await where.evaluate(runExpression(act.run));
  }
}
