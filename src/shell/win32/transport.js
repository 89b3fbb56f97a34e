(function () {
  // The bridge's transport over the engine's own message channel: each call
  // is numbered and posted as {id, body}; the native side answers with
  // {id, ok, payload}. Everything is captured before any page script runs.
  // The ids carry a random prefix of this document's own, so an answer meant
  // for the document before (one that arrives after a navigation) settles
  // nothing here.
  // The envelope is written as text: the body holds the bridge key, so it
  // must not pass through JSON.stringify as part of an object, whose toJSON
  // and getter look-ups a page can hook (a string alone has none).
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
  var stringify = JSON.stringify;
  var pending = new Pending();
  var next = 1;
  var words = new Uint32Array(4);
  crypto.getRandomValues(words);
  var prefix = "";
  for (var i = 0; i < words.length; i++) prefix += words[i].toString(36) + ".";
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
      var id = prefix + next++;
      pending.set(id, { resolve: resolve, reject: reject });
      post('{"id":' + stringify(id) + ',"body":' + stringify(body) + "}");
    });
  };
})()
