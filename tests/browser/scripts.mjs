// The page scripts under test, read from the very files the program embeds
// (the integration script as the build minified it; run by hand, its readable
// source), with the service domain filled in the way the build does.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const kDomainToken = '@QUENFOLD_SERVICE_DOMAIN@';

export const domain = (process.env.QUENFOLD_SERVICE_DOMAIN || 'quenfold.com').toLowerCase();

function read(envName, fallback) {
  return readFileSync(process.env[envName] || resolve(root, fallback), 'utf8');
}

export function integrationScript() {
  const text = read('QUENFOLD_INTEGRATION_SCRIPT', 'src/page/integration.js');
  if (!text.includes(kDomainToken)) throw new Error(`integration script lacks ${kDomainToken}`);
  return text.replaceAll(kDomainToken, domain);
}

export function linkRuleScript() {
  return read('QUENFOLD_LINK_RULE_SCRIPT', 'src/shell/facilities/opener/link_rule.js');
}

// Stand-ins for the shell's bridge, installed first under its real name. Each
// keeps the calls it received in `__quenfold_invokes_for_testing`.
const kRecord = `var calls = [];
  Object.defineProperty(window, '__quenfold_invokes_for_testing', { value: calls });
  function record(name, args) { calls.push({ name: name, args: JSON.parse(JSON.stringify(args)) }); }`;

export const bridges = {
  // The shell's bridge as pages see it: a frozen object whose invoke answers
  // with a Promise.
  recording: `(function () { ${kRecord}
  window.__QUENFOLD_BRIDGE__ = Object.freeze({ invoke: function (name, args) {
    record(name, args); return Promise.resolve(null); } }); })();`,
  // A bridge whose command is refused, as on a page outside the granted origins.
  refusing: `(function () { ${kRecord}
  window.__QUENFOLD_BRIDGE__ = Object.freeze({ invoke: function (name, args) {
    record(name, args); return Promise.reject('Command ' + name + ' not allowed by ACL'); } }); })();`,
  // A bridge whose invoke throws before it answers.
  throwing: `(function () { ${kRecord}
  window.__QUENFOLD_BRIDGE__ = Object.freeze({ invoke: function (name, args) {
    record(name, args); throw new Error('bridge down'); } }); })();`,
  // Something under the bridge's name that has no invoke method.
  'no-invoke': `(function () { ${kRecord}
  window.__QUENFOLD_BRIDGE__ = Object.freeze({}); })();`,
  none: `(function () { ${kRecord} })();`,
};

// Start-up scripts of a top-level document, in the shell's order: the bridge,
// the opener link rule, the integration script.
export function startupScripts(bridge) {
  if (!(bridge in bridges)) throw new Error(`unknown bridge ${bridge}`);
  return [bridges[bridge], linkRuleScript(), integrationScript()];
}

// The shell's own bridge script (src/shell/core/bridge.js) with the key and a
// transport expression filled in the way the core does.
export function coreBridgeScript(key, transport) {
  const text = read('QUENFOLD_BRIDGE_SCRIPT', 'src/shell/core/bridge.js');
  for (const token of ['@BRIDGE_KEY@', '@BRIDGE_TRANSPORT@']) {
    if (!text.includes(token)) throw new Error(`bridge script lacks ${token}`);
  }
  return text
    .replace('@BRIDGE_KEY@', () => JSON.stringify(key))
    .replace('@BRIDGE_TRANSPORT@', () => transport);
}
