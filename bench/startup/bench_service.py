"""The stand-in service of the start-up benchmark: HTTPS on 127.0.0.1:443 for
every host the hosts file maps there. Every address serves the same start
page, which posts its first contentful paint and its load event back as
beacons; each request is kept with the moment it arrived (time.monotonic)."""

import http.server
import json
import ssl
import threading
import time
from urllib.parse import parse_qs, urlsplit

# A page with something contentful to paint at once. Times are sent as the
# wall clock in milliseconds (timeOrigin + the entry's time), which the
# harness compares with the moment it started the program.
START_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Start page</title>
<style>body{margin:0;font:20px sans-serif;background:#fff;color:#222}
header{background:#3366cc;color:#fff;padding:24px;font-size:32px}main{padding:24px}</style>
<script>
(function () {
  var sent = {};
  function beacon(kind, at) {
    if (sent[kind]) return;
    sent[kind] = true;
    fetch('/__beacon', { method: 'POST', keepalive: true, cache: 'no-store',
      body: JSON.stringify({ kind: kind, epoch_ms: performance.timeOrigin + at,
                             href: location.href }) });
  }
  try {
    new PerformanceObserver(function (list) {
      list.getEntries().forEach(function (e) {
        if (e.name === 'first-contentful-paint') beacon('paint', e.startTime);
      });
    }).observe({ type: 'paint', buffered: true });
  } catch (e) {
    beacon('no-paint-timing', performance.now());
  }
  addEventListener('load', function () { beacon('load', performance.now()); });
})();
</script></head><body><header>Stand-in service</header>
<main><p>The start page of the start-up benchmark.</p></main></body></html>"""


class Service:
    def __init__(self, cert, key):
        self.lock = threading.Condition()
        self.requests = []  # dicts: at, method, host, path
        self.beacons = []  # dicts: at, kind, epoch_ms, href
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

            def _record(self, at):
                with service.lock:
                    service.requests.append({"at": at, "method": self.command,
                                             "host": self.headers.get("Host", ""),
                                             "path": self.path})
                    service.lock.notify_all()

            def do_POST(self):
                at = time.monotonic()
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length) if 0 < length <= 65536 else b""
                self._record(at)
                if urlsplit(self.path).path == "/__beacon":
                    try:
                        beacon = json.loads(body)
                    except ValueError:
                        beacon = None
                    if isinstance(beacon, dict):
                        beacon["at"] = at
                        with service.lock:
                            service.beacons.append(beacon)
                            service.lock.notify_all()
                self._send(200, "")

            def do_GET(self):
                self._record(time.monotonic())
                if urlsplit(self.path).path == "/favicon.ico":
                    self._send(404, "")
                else:
                    self._send(200, START_PAGE)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 443), Handler)
        self.server.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def reset(self):
        with self.lock:
            self.requests.clear()
            self.beacons.clear()

    def wait(self, predicate, timeout):
        """Waits until predicate(requests, beacons) is true; returns its value,
        or None when the time-out passes first."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                value = predicate(self.requests, self.beacons)
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.lock.wait(left)

    def beacon(self, kind, timeout):
        return self.wait(lambda _, beacons: next((b for b in beacons if b.get("kind") == kind),
                                                 None), timeout)

    def redeem(self, code, timeout):
        """The redeem request that carries `code`, when it arrives."""
        def match(requests, _):
            for r in requests:
                parts = urlsplit(r["path"])
                if parts.path == "/api/desktop/redeem" and \
                        parse_qs(parts.query).get("code") == [code]:
                    return r
            return None
        return self.wait(match, timeout)
