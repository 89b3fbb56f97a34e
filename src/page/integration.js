// On service pages: set the page flag, open pop-ups and outward links outside.
(function () {
  var w = window, d = "@QUENFOLD_SERVICE_DOMAIN@", h = location.hostname, U = URL;
  if (h !== d && !h.endsWith("." + d)) return;
  w.__QUENFOLD_DESKTOP__ = 2;
  function out(u) {
    try {
      var a = new U(u, location.href).href, b = w.__QUENFOLD_BRIDGE__;
      if (b && typeof b.invoke == "function") {
        b.invoke("plugin:opener|open_url", { url: a });
        return true;
      }
    } catch (e) {}
    return false;
  }
  var n = w.open;
  w.open = function (u, t, f) {
    return u && out(u) ? null : n.apply(w, arguments);
  };
  document.addEventListener("click", function (e) {
    var t = e.target, a = t && t.closest && t.closest("a[href]");
    if (!a) return;
    var s = a.getAttribute("href") || "";
    if ((a.target === "_blank" || /^(mailto|tel):/i.test(s)) && out(a.href)) {
      e.preventDefault();
      e.stopPropagation();
    }
  }, true);
})();
