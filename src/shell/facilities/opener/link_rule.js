// Opener link rule: a main-button click on a web, mail or tel link that would
// open a new window (target _blank, own or from <base target>) or carries Ctrl
// or Shift is cancelled and the address is opened outside. Propagation is left
// alone and the command's outcome is not awaited.
(function () {
  var w = window, U = URL;
  w.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var p = e.composedPath(), a, i, t, base, u, b;
    for (i = 0; i < p.length && !a; i++) {
      if (String(p[i].nodeName || "").toUpperCase() === "A") a = p[i];
    }
    if (!a) return;
    if (a.hasAttribute("target")) {
      t = a.getAttribute("target");
    } else {
      base = document.querySelector("base[target]");
      t = base && base.getAttribute("target");
    }
    if (!a.href || !(t === "_blank" || e.ctrlKey || e.shiftKey)) return;
    // An address that does not parse throws here; the click then takes its
    // normal course.
    u = new U(a.href);
    if (["http:", "https:", "mailto:", "tel:"].indexOf(u.protocol) < 0) return;
    // Without a bridge nothing could open the address: leave the click to the
    // engine rather than swallow it. A bridge that throws leaves it too.
    b = w.__QUENFOLD_BRIDGE__;
    if (!b || typeof b.invoke != "function") return;
    b.invoke("plugin:opener|open_url", { url: u.href });
    e.preventDefault();
  });
})();
