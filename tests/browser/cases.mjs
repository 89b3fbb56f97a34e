// Scenarios for the page scripts as data: the pages a simulated service
// serves, what is done on them, and the outcome expected. Engine drivers (see
// chromium.mjs) turn a case into an outcome; nothing here depends on one engine.
//
// A case: { name, url, bridge, head, body, pages, act, expect }
//   url     address of the top-level page (its host decides service or not)
//   bridge  which stand-in of the shell's bridge the page gets (scripts.mjs)
//   head, body  markup of the page after the probe script
//   pages   further pages by path on the same origin (e.g. a frame's document)
//   act     { click: selector, modifiers?, frame? } or { run: expression };
//           awaitPopup asks the driver to let the engine's default happen and
//           report the address of the window it opens
//   expect  outcome keys to compare; `invokes` (addresses sent to
//           "plugin:opener|open_url") and `errors` are always compared and
//           default to none
import { domain } from './scripts.mjs';

export const kOpenCommand = 'plugin:opener|open_url';

export const hosts = {
  www: `https://www.${domain}`,
  apex: `https://${domain}`,
  deep: `https://a.b.${domain}`,
  lookalike: `https://evil${domain}`,
  foreign: 'https://elsewhere.example',
};
const { www, apex, deep, lookalike, foreign } = hosts;

// The page's first script: records the flag and window.open as they are when
// the page's own scripts start, the click listeners that a click reached, the
// errors thrown into the page, and whether the default action was cancelled.
// Its last listener (bubbling, on window) cancels the click unless the driver
// lets the engine act, so unconsumed links do not navigate the page away.
export const kProbe = `<script>
window.probe = (function () {
  var p = { seen: [], errors: [], prevented: null, event: null, letThrough: false };
  p.flag = '__QUENFOLD_DESKTOP__' in window ? window.__QUENFOLD_DESKTOP__ : 'absent';
  p.openNative = /\\[native code\\]/.test(Function.prototype.toString.call(window.open));
  p.hit = function (name) { p.seen.push(name); };
  window.addEventListener('error', function (e) { p.errors.push(e.error ? e.error.name : 'error'); });
  window.addEventListener('click', function (e) { p.event = e; p.hit('window-capture'); }, true);
  document.addEventListener('click', function () { p.hit('document-capture'); }, true);
  document.addEventListener('click', function () { p.hit('document-bubble'); });
  window.addEventListener('click', function (e) {
    p.hit('window-bubble');
    p.prevented = e.defaultPrevented;
    if (!p.letThrough) e.preventDefault();
  });
  p.report = function () {
    return { flag: p.flag, openNative: p.openNative, seen: p.seen, errors: p.errors,
      prevented: p.prevented !== null ? p.prevented : p.event ? p.event.defaultPrevented : null,
      returned: p.returned };
  };
  return p;
})();
</script>`;

export function pageHtml(head, body) {
  return `<!doctype html><html><head>${kProbe}${head || ''}</head><body>${body || ''}</body></html>`;
}

// Runs an expression in the page and keeps its value in a form that survives
// the trip back to the driver.
export function runExpression(expression) {
  return `(function () { var r = (${expression});
    probe.returned = r === null ? null : r === window ? 'self'
      : typeof r === 'object' || typeof r === 'function' ? 'window' : r;
    return true; })()`;
}

const kAll = ['window-capture', 'document-capture', 'link', 'document-bubble', 'window-bubble'];
// What a click consumed by the integration script reaches: the page's
// capturing listeners on window and document, and nothing below or after.
const kCaptureOnly = ['window-capture', 'document-capture'];

const link = (attrs, text = 'link') => `<a id="l" ${attrs} onclick="probe.hit('link')">${text}</a>`;
const click = (modifiers = []) => ({ click: '#l', modifiers });
const defaults = (common, cases) => cases.map((c) => ({ ...common, ...c }));

export const flagCases = defaults({ bridge: 'recording', act: null }, [
  ...[
    ['the www host', `${www}/`],
    ['the bare domain', `${apex}/`],
    ['a sub-domain two labels deep', `${deep}/x`],
    ['the www host over plain http', `http://www.${domain}/`],
    ['the www host on another port', `${www}:8443/`],
    ['the www host written in capitals', `https://WWW.${domain.toUpperCase()}/`],
  ].map(([name, url]) => ({ name: `service page: ${name}`, url,
    expect: { flag: 2, openNative: false } })),
  ...[
    ['a host that ends with the domain without a dot', `${lookalike}/`],
    ['a host that starts with the domain', `https://www.${domain}.elsewhere.example/`],
    ['a foreign host', `${foreign}/`],
  ].map(([name, url]) => ({ name: `not a service page: ${name}`, url,
    expect: { flag: 'absent', openNative: true } })),
]);

export const openCases = defaults({ url: `${www}/docs/guide`, bridge: 'recording' }, [
  { name: 'a relative address opens resolved against the page, answering null',
    act: { run: "window.open('/help')" }, expect: { returned: null, invokes: [`${www}/help`] } },
  { name: 'resolution uses the address at the time of the call',
    act: { run: "(history.pushState(null, '', '/a/b/'), window.open('next'))" },
    expect: { returned: null, invokes: [`${www}/a/b/next`] } },
  { name: 'target _self and features are ignored: it still opens outside',
    act: { run: "window.open('https://elsewhere.example/x', '_self', 'popup')" },
    expect: { returned: null, invokes: ['https://elsewhere.example/x'] } },
  { name: 'a mail address opens outside',
    act: { run: "window.open('mailto:someone@example.com?subject=Hi')" },
    expect: { returned: null, invokes: ['mailto:someone@example.com?subject=Hi'] } },
  { name: 'an object is taken by its text',
    act: { run: "window.open({ toString: function () { return '/obj'; } })" },
    expect: { returned: null, invokes: [`${www}/obj`] } },
  { name: 'no address reaches the native open',
    act: { run: 'window.open()' }, expect: { returned: 'window' } },
  { name: 'the empty address reaches the native open',
    act: { run: "window.open('')" }, expect: { returned: 'window' } },
  { name: 'the native open gets the call\'s own arguments (noopener answers null)',
    act: { run: "window.open(undefined, '_blank', 'noopener')" }, expect: { returned: null } },
  { name: 'on a sub-domain it resolves against that host',
    url: `${deep}/p`, act: { run: "window.open('/help')" },
    expect: { returned: null, invokes: [`${deep}/help`] } },
  { name: 'on a foreign host window.open is the native one',
    url: `${foreign}/p`, act: { run: "window.open('/help')" }, expect: { returned: 'window' } },
]);

const ext = 'https://elsewhere.example/doc';
export const clickCases = defaults({ url: `${www}/page?x=1`, bridge: 'recording' }, [
  // The integration script takes new-window, mail and telephone links first.
  { name: 'a _blank link opens outside; the link\'s handlers and bubbling listeners do not run',
    body: link(`href="${ext}" target="_blank"`), act: click(),
    expect: { invokes: [ext], seen: kCaptureOnly, prevented: true } },
  { name: 'a click on an element inside a _blank link counts as a click on the link',
    body: link(`href="${ext}" target="_blank"`, '<span id="s">inner</span>'),
    act: { click: '#s' }, expect: { invokes: [ext], seen: kCaptureOnly, prevented: true } },
  { name: 'modifier keys play no part for the integration script (Alt on a _blank link)',
    body: link(`href="${ext}" target="_blank"`), act: click(['Alt']),
    expect: { invokes: [ext], seen: kCaptureOnly, prevented: true } },
  { name: 'a mail link written in capitals counts as a mail link',
    body: link('href="MAILTO:someone@example.com"'), act: click(),
    expect: { invokes: ['mailto:someone@example.com'], seen: kCaptureOnly, prevented: true } },
  { name: 'a telephone link opens outside',
    body: link('href="tel:+15550100"'), act: click(),
    expect: { invokes: ['tel:+15550100'], seen: kCaptureOnly, prevented: true } },
  { name: 'a mail link with a leading space is not a mail link and is left to the engine',
    body: link('href=" mailto:someone@example.com"'), act: click(),
    expect: { seen: kAll, prevented: false } },
  { name: 'the address sent is the link\'s resolved href, <base href> included',
    head: '<base href="https://elsewhere.example/dir/">', body: link('href="doc" target="_blank"'),
    act: click(), expect: { invokes: ['https://elsewhere.example/dir/doc'], seen: kCaptureOnly,
      prevented: true } },
  { name: 'a _blank link with an empty href opens the page\'s own address',
    body: link('href="" target="_blank"'), act: click(),
    expect: { invokes: [`${www}/page?x=1`], seen: kCaptureOnly, prevented: true } },
  { name: 'a _blank link of a scheme outside the open scope is still consumed',
    body: link('href="ftp://files.example/pub" target="_blank"'), act: click(),
    expect: { invokes: ['ftp://files.example/pub'], seen: kCaptureOnly, prevented: true } },
  { name: 'an ordinary link is left to the engine',
    body: link(`href="${ext}"`), act: click(), expect: { seen: kAll, prevented: false } },
  { name: 'an anchor without href is no link',
    body: link('target="_blank"'), act: click(['Control']), expect: { seen: kAll, prevented: false } },
  { name: 'a refused command still consumes the link and throws nothing into the page',
    bridge: 'refusing', body: link(`href="${ext}" target="_blank"`), act: click(),
    expect: { invokes: [ext], seen: kCaptureOnly, prevented: true } },
  { name: 'on a sub-domain two labels deep a _blank link is consumed like on the www host',
    url: `${deep}/p`, body: link(`href="${ext}" target="_blank"`), act: click(),
    expect: { invokes: [ext], seen: kCaptureOnly, prevented: true } },

  // What the integration script leaves alone, the opener link rule may take;
  // it does not stop propagation, so every listener still sees the click.
  { name: 'Ctrl-click on an ordinary web link goes out through the opener rule',
    body: link(`href="${ext}"`), act: click(['Control']),
    expect: { invokes: [ext], seen: kAll, prevented: true } },
  { name: 'Shift-click on an ordinary web link goes out through the opener rule',
    body: link('href="/next"'), act: click(['Shift']),
    expect: { invokes: [`${www}/next`], seen: kAll, prevented: true } },
  { name: 'Ctrl-click on a link of another scheme is left to the engine',
    body: link('href="ftp://files.example/pub"'), act: click(['Control']),
    expect: { seen: kAll, prevented: false } },
  { name: 'the opener rule ignores a click the page already cancelled',
    body: `<a id="l" href="${ext}" onclick="probe.hit('link'); return false">link</a>`,
    act: click(['Control']), expect: { seen: kAll, prevented: true } },
  { name: 'a new-window target from <base target> goes out through the opener rule',
    head: '<base target="_blank">', body: link(`href="${ext}"`), act: click(),
    expect: { invokes: [ext], seen: kAll, prevented: true } },
  ...[['_self', 'target="_self"'], ['empty', 'target=""']].map(([which, target]) => ({
    name: `the link's own ${which} target wins over <base target>`,
    head: '<base target="_blank">', body: link(`href="${ext}" ${target}`), act: click(),
    expect: { seen: kAll, prevented: false } })),
  { name: 'a _blank link in a shadow tree is missed by the integration script, taken by the opener rule',
    body: `<div id="host"></div><script>
      document.getElementById('host').attachShadow({ mode: 'open' }).innerHTML =
        '<a id="l" href="${ext}" target="_blank" onclick="probe.hit(\\'link\\')">in shadow</a>';
      </script>`,
    act: click(), expect: { invokes: [ext], seen: kAll, prevented: true } },
  { name: 'a _blank link inside a frame is seen by neither rule',
    body: '<iframe src="/frame"></iframe>', pages: { '/frame': link(`href="${ext}" target="_blank"`) },
    act: { click: '#l', frame: true }, expect: { seen: kAll, prevented: false } },

  // Pages outside the service get only the opener link rule.
  ...[
    ['a foreign host', foreign],
    ['a host that ends with the domain without a dot', lookalike],
  ].flatMap(([where, origin]) => [
    { name: `on ${where}, a _blank link goes out through the opener rule`,
      url: `${origin}/p`, body: link(`href="${ext}" target="_blank"`), act: click(),
      expect: { invokes: [ext], seen: kAll, prevented: true } },
    { name: `on ${where}, a mail link without target is left to the engine`,
      url: `${origin}/p`, body: link('href="mailto:someone@example.com"'), act: click(),
      expect: { seen: kAll, prevented: false } },
  ]),
  ...['Alt', 'Meta'].map((key) => ({ name: `the opener rule ignores ${key}-clicks`,
    url: `${foreign}/p`, body: link(`href="${ext}" target="_blank"`), act: click([key]),
    expect: { seen: kAll, prevented: false } })),
  { name: 'an href that does not parse raises in the opener rule and the click takes its course',
    url: `${foreign}/p`, body: link('href="http://[" target="_blank"'), act: click(),
    expect: { seen: kAll, prevented: false, errors: ['TypeError'] } },
]);

// Without a working bridge nothing can open outside: links and window.open
// behave as in a plain browser, so the engine opens its own window.
export const plainBrowserCases = defaults({ url: `${www}/page` }, [
  ...['none', 'no-invoke'].flatMap((bridge) => [
    { name: `bridge ${bridge}: a _blank link opens a window of the engine`, bridge,
      body: link(`href="${ext}" target="_blank"`), act: { ...click(), awaitPopup: true },
      expect: { popup: ext, seen: kAll, prevented: false } },
    { name: `bridge ${bridge}: window.open opens a window of the engine`, bridge,
      act: { run: "window.open('/help')", awaitPopup: true },
      expect: { popup: `${www}/help`, returned: 'window' } },
  ]),
  { name: 'bridge none: Ctrl-click is left to the engine', bridge: 'none',
    body: link(`href="${ext}"`), act: click(['Control']), expect: { seen: kAll, prevented: false } },
  { name: 'an invoke that throws falls back to the native open', bridge: 'throwing',
    act: { run: "window.open('/help')", awaitPopup: true },
    expect: { popup: `${www}/help`, returned: 'window', invokes: [`${www}/help`] } },
]);

// Pages that misbehave around the script.
export const hostilePageCases = defaults({ url: `${www}/page`, bridge: 'recording' }, [
  { name: 'a page script that throws does not stop the link rules',
    head: "<script>throw new Error('page broke');</script>",
    body: link(`href="${ext}" target="_blank"`), act: click(),
    expect: { invokes: [ext], seen: kCaptureOnly, prevented: true, errors: ['Error'] } },
  { name: 'a page that redefines window.open gets its own function',
    head: "<script>window.open = function () { return 'page'; };</script>",
    act: { run: "window.open('/help')" }, expect: { returned: 'page' } },
  { name: 'a page that redefines window.open still has its links opened outside',
    head: "<script>window.open = function () { return 'page'; };</script>",
    body: link(`href="${ext}" target="_blank"`), act: click(),
    expect: { invokes: [ext], seen: kCaptureOnly, prevented: true } },
  { name: 'a page that replaces URL does not break window.open',
    head: '<script>window.URL = function () { throw new Error("no URL"); };</script>',
    act: { run: "window.open('/help')" }, expect: { returned: null, invokes: [`${www}/help`] } },
  { name: 'a page that replaces URL does not break the opener rule',
    head: '<script>window.URL = function () { throw new Error("no URL"); };</script>',
    body: link(`href="${ext}"`), act: click(['Control']),
    expect: { invokes: [ext], seen: kAll, prevented: true } },
]);

export const tables = {
  'page flag and window.open at the first page script': flagCases,
  'window.open': openCases,
  'link clicks': clickCases,
  'without a working bridge': plainBrowserCases,
  'pages that misbehave': hostilePageCases,
};
