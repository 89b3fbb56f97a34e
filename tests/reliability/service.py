"""The stand-in service of the reliability suites: HTTPS on 127.0.0.1:443
and :8443 and plain HTTP on :80, answering for every host the hosts file maps
there. Every page loads the act script of the moment; redeem pages are plain.
Records every request and every report a page posts back."""

import http.server
import json
import ssl
import threading
import time
from urllib.parse import urlsplit

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Service page</title>
<script>
window.report = function (kind, data) {
  // Absolute: a document whose address carries userinfo cannot fetch a relative one.
  return fetch(location.origin + '/__report', { method: 'POST',
    body: JSON.stringify({ kind: kind, data: data, href: location.href }) });
};
</script><script src="/__act.js"></script></head><body></body></html>"""


class Service:
    def __init__(self, cert, key):
        self.lock = threading.Condition()
        self.requests = []  # dicts: method, host, path, port
        self.reports = []  # dicts: kind, data, href
        self.act = ""
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _send(self, status, body, ctype="text/html; charset=utf-8"):
                data = body.encode("utf-8")
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(data)

            def _record(self):
                entry = {"method": self.command, "host": self.headers.get("Host", ""),
                         "path": self.path, "port": self.server.server_address[1]}
                with service.lock:
                    service.requests.append(entry)
                    service.lock.notify_all()

            def do_POST(self):
                self._record()
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                if urlsplit(self.path).path == "/__report":
                    with service.lock:
                        service.reports.append(json.loads(body))
                        service.lock.notify_all()
                self._send(200, "")

            def do_GET(self):
                self._record()
                path = urlsplit(self.path).path
                if path == "/__act.js":
                    with service.lock:
                        act = service.act
                    self._send(200, act, "text/javascript")
                elif path == "/favicon.ico":
                    self._send(404, "")
                elif path.startswith("/api/desktop/redeem"):
                    self._send(200, "<!doctype html><title>Redeemed</title>")
                else:
                    self._send(200, PAGE)

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.servers = []
        for port, tls in ((443, True), (8443, True), (80, False)):
            server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
            server.daemon_threads = True
            if tls:
                server.socket = context.wrap_socket(server.socket, server_side=True)
            threading.Thread(target=server.serve_forever, daemon=True).start()
            self.servers.append(server)

    def close(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()

    def reset(self, act=""):
        with self.lock:
            self.requests.clear()
            self.reports.clear()
            self.act = act

    def wait(self, predicate, timeout, what):
        """Waits until predicate(requests, reports) is true; returns its value."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                value = predicate(self.requests, self.reports)
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out waiting for {what}; requests: "
                                         f"{[(r['method'], r['host'], r['path'][:80]) for r in self.requests][-20:]}"
                                         f"; reports: {str(self.reports)[:2000]}")
                self.lock.wait(left)

    def report(self, kind, timeout=20):
        return self.wait(lambda _, reps: next((r for r in reps if r["kind"] == kind), None),
                         timeout, f"the page's report `{kind}`")

    def paths(self, prefix):
        with self.lock:
            return [r["path"] for r in self.requests if r["path"].startswith(prefix)]
