(function () {
  // The bridge's transport over the engine's own message channel: each call
  // is numbered and posted as the number, a line break and the body as it
  // is, so the native side measures the body before it reads any of it; it
  // answers with {id, ok, payload}. Everything is captured before any page
  // script runs. The body holds the bridge key and never passes through
  // JSON.stringify, whose toJSON and getter look-ups a page can hook.
  var webview = window.chrome && window.chrome.webview;
  var Pending = Map;
  var Deferred = Promise;
  if (!webview) {
    var reject = Deferred.reject.bind(Deferred);
    return function () {
      return reject("the native channel is missing");
    };
  }
  var post = webview.postMessage.bind(webview);
  var parse = JSON.parse;
  var text = String;
  // The native side's body limit in bytes of UTF-8. A string's length in
  // UTF-16 units is never more than that, so a body over it here is over it
  // there too, and is refused without being sent.
  var limit = @MAX_BODY@;
  var pending = new Pending();
  var next = 1;
  webview.addEventListener("message", function (event) {
    var m;
    try {
      m = parse(event.data);
    } catch (e) {
      return;
    }
    var p = m && pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (m.ok) p.resolve(m.payload === undefined ? null : m.payload);
    else p.reject(m.payload);
  });
  return function (body) {
    return new Deferred(function (resolve, reject) {
      var message = text(body);
      if (message.length > limit) {
        reject("the bridge call is too large");
        return;
      }
      var id = next++;
      pending.set(id, { resolve: resolve, reject: reject });
      post(id + "\n" + message);
    });
  };
})()
