// The bridge transport of the GTK backend: the native function our web
// process extension leaves on the global object of each top-level document,
// taken and deleted here before any page script runs. It sends the call to
// the UI process with the document's origin and answers with a Promise.
(function (global, name) {
  var call = global[name];
  var reject = Promise.reject.bind(Promise);
  delete global[name];
  if (typeof call === 'function') return call;
  return function () {
    return reject('the script bridge is not installed');
  };
})(window, '@TRANSPORT_PROPERTY@')
