"""The stand-in service of the reliability suites: HTTPS on 127.0.0.1:443
and :8443 and plain HTTP on :80, answering for every host the hosts file maps
there. Every page loads the act script of the moment; redeem pages are plain.
Records every request and every report a page posts back."""

from urllib.parse import urlsplit

from harness import standin

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Service page</title>
<script>
window.report = function (kind, data) {
  // Absolute: a document whose address carries userinfo cannot fetch a relative one.
  return fetch(location.origin + '/__report', { method: 'POST',
    body: JSON.stringify({ kind: kind, data: data, href: location.href }) });
};
</script><script src="/__act.js"></script></head><body></body></html>"""


class Service(standin.Recording):
    report_timeout = 20

    def __init__(self, cert, key):
        super().__init__()
        # The request dicts also carry the port they came in on.
        service = self

        class Handler(standin.ReportingHandler):
            def entry(self):
                return dict(super().entry(), port=self.server.server_address[1])

            def do_GET(self):
                self.record_request()
                path = urlsplit(self.path).path
                if path == "/__act.js":
                    with service.lock:
                        act = service.act
                    self.reply(200, act, "text/javascript")
                elif path == "/favicon.ico":
                    self.reply(404, "")
                elif path.startswith("/api/desktop/redeem"):
                    self.reply(200, "<!doctype html><title>Redeemed</title>")
                else:
                    self.reply(200, PAGE)

        Handler.service = self
        context = standin.tls_context(cert, key)
        self.servers = [standin.serve(Handler, port, context if tls else None)
                        for port, tls in ((443, True), (8443, True), (80, False))]

    def close(self):
        standin.close_all(self.servers)

    def describe(self):
        # Hundreds of requests and long codes: the last few, shortened.
        return (f"requests: {[(r['method'], r['host'], r['path'][:80]) for r in self.requests][-20:]}"
                f"; reports: {str(self.reports)[:2000]}")

    def paths(self, prefix):
        with self.lock:
            return [r["path"] for r in self.requests if r["path"].startswith(prefix)]
