// The cases of cases.mjs for WebKitGTK in the real program: prints, as JSON,
// the plan that tests/e2e/page_scripts.py carries out against the shipped
// `quenfold` executable in the end-to-end namespace.
//
// There the bridge is the program's own and every address the page scripts
// send goes through the access policy and the open scope to the default
// handler. So, against the Chromium driver:
// - only cases with the recording bridge run: the other bridges stand in for
//   states the real program cannot be put in (no bridge, one that throws or
//   refuses everything); refusal is met for real on hosts outside the grant;
// - `invokes` becomes `opened`, the addresses that reach the default handler:
//   those sent from a granted origin that lie in the open scope;
// - a call that reaches the engine's own window.open answers null, because
//   the program handles no new-window request and the engine's default then
//   opens nothing (the Chromium driver sees a window there).
//
// Usage: node webkitgtk.mjs plan
import { domain } from './scripts.mjs';
import { pageHtml, runExpression, tables } from './cases.mjs';

// The origins the access policy grants open_url, and the open scope.
const kGranted = new Set([`https://www.${domain}`, `https://${domain}`]);
const kOpenScope = ['mailto:', 'tel:', 'http:', 'https:'];

const inScope = (address) => kOpenScope.includes(new URL(address).protocol);

// What WebKit lets a page see differently from Chromium, by case name. An
// exception thrown in a start-up script reaches the page's error event
// without its error object (the engine treats those scripts as not the
// page's own), so the probe records the bare 'error'.
const kEngineDifferences = {
  'an href that does not parse raises in the opener rule and the click takes its course': {
    errors: ['error'],
  },
};

export function realProgramExpectation(c) {
  const { invokes = [], ...rest } = c.expect;
  const granted = kGranted.has(new URL(c.url).origin);
  const expect = { errors: [], ...rest, opened: granted ? invokes.filter(inScope) : [] };
  if (expect.returned === 'window') expect.returned = null;
  return { ...expect, ...kEngineDifferences[c.name] };
}

// Why a case does not run in the real program, or null when it does.
export function reasonNotRun(c) {
  if (c.bridge !== 'recording') return `bridge stand-in "${c.bridge}"`;
  if (c.act?.awaitPopup) return 'waits for a window of the engine';
  return null;
}

export function plan() {
  const run = [];
  const notRun = [];
  for (const [table, cases] of Object.entries(tables)) {
    for (const c of cases) {
      const reason = reasonNotRun(c);
      if (reason) {
        notRun.push({ table, name: c.name, reason });
        continue;
      }
      const top = new URL(c.url);
      const pages = { [top.href]: pageHtml(c.head, c.body) };
      for (const [path, body] of Object.entries(c.pages || {})) {
        pages[new URL(path, top).href] = pageHtml('', body);
      }
      const act = c.act || {};
      run.push({
        table,
        name: c.name,
        url: top.href,
        pages,
        act: act.run
          ? { run: runExpression(act.run) }
          : act.click
            ? { click: act.click, modifiers: act.modifiers || [], frame: !!act.frame }
            : null,
        expect: realProgramExpectation(c),
      });
    }
  }
  return { domain, run, notRun };
}

if (process.argv[2] === 'plan') process.stdout.write(JSON.stringify(plan()));
