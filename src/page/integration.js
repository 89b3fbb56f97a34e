// The desktop integration script, run at document start of every top-level
// document of the main window. On pages of the service it sets the page flag
// and sends pop-ups, new-window links and mail and telephone links to the
// user's default handlers through the bridge; elsewhere it does nothing.
// This is the readable source: the build minifies it, fills in the domain and
// checks that the result stays under one kilobyte of ASCII.
(function () {
  var page = window;
  var serviceDomain = "@QUENFOLD_SERVICE_DOMAIN@";
  var host = location.hostname;
  // Captured now, so a page that replaces URL later cannot break the script.
  var Url = URL;
  if (host !== serviceDomain && !host.endsWith("." + serviceDomain)) return;

  page.__QUENFOLD_DESKTOP__ = 2;

  // Asks the bridge to open `address` (resolved against the page) outside;
  // whether it was handed to the bridge. Without a usable bridge, or with an
  // address that does not resolve, nothing is sent and the caller lets the
  // browser behave as it would.
  function openOutside(address) {
    try {
      var absolute = new Url(address, location.href).href;
      var bridge = page.__QUENFOLD_BRIDGE__;
      if (bridge && typeof bridge.invoke == "function") {
        bridge.invoke("plugin:opener|open_url", { url: absolute });
        return true;
      }
    } catch (error) {}
    return false;
  }

  // window.open with an address opens it outside and answers null; with no
  // address, or when that fails, the page's own window.open runs.
  var pageOpen = page.open;
  page.open = function (address, target, features) {
    return address && openOutside(address) ? null : pageOpen.apply(page, arguments);
  };

  // Links that would open a new window, and mail and telephone links, open
  // outside; the click is cancelled only once the bridge has taken it.
  document.addEventListener("click", function (event) {
    var clicked = event.target;
    var link = clicked && clicked.closest && clicked.closest("a[href]");
    if (!link) return;
    var written = link.getAttribute("href") || "";
    if ((link.target === "_blank" || /^(mailto|tel):/i.test(written)) && openOutside(link.href)) {
      event.preventDefault();
      event.stopPropagation();
    }
  }, true);
})();
