// The page-side script bridge, first script of every top-level document.
// The key lives only in this closure. Everything the bridge calls later is
// captured now, before any page script can replace it. The call envelope is
// written as text: the key never passes through JSON.stringify, whose toJSON
// and getter look-ups a page can hook; only the page's own name and
// arguments do.
(function () {
  var key = @BRIDGE_KEY@;
  var send = @BRIDGE_TRANSPORT@;
  var stringify = JSON.stringify;
  // Made now, before any page script runs; the key's own text has no hooks.
  var keyJson = stringify(key);
  var text = String;
  var reject = Promise.reject.bind(Promise);
  var bridge = Object.freeze({
    invoke: function (name, args) {
      var body;
      try {
        body = '{"key":' + keyJson + ',"name":' + stringify(text(name));
        if (args !== undefined) {
          var json = stringify(args);
          // Arguments with no JSON form (a function, say) are left out.
          if (typeof json === 'string') body += ',"args":' + json;
        }
        body += '}';
      } catch (e) {
        return reject(text(e));
      }
      return send(body);
    }
  });
  Object.defineProperty(window, '__QUENFOLD_BRIDGE__', { value: bridge });
})();
