"""The stand-in service of the start-up benchmark: HTTPS on 127.0.0.1:443 for
every host the hosts file maps there. Every address serves the same start
page, which posts its first contentful paint and its load event back as
beacons; each request is kept with the moment it arrived (time.monotonic)."""

import json
import threading
import time
from urllib.parse import parse_qs, urlsplit

from harness import standin

# A page with something contentful to paint at once, on a flat background
# colour (startup_bench.PAGE_COLOUR) that covers the whole viewport, so the
# screen watcher can tell the page from an empty view. Times are sent as the
# wall clock in milliseconds (timeOrigin + the entry's time), which the
# harness compares with the moment it started the program.
START_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Start page</title>
<style>html{background:#1e8c6e}body{margin:0;font:16px sans-serif;color:#fff}
header{padding:12px 16px;font-size:20px}main{padding:0 16px}</style>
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

        class Handler(standin.QuietHandler):
            def record_request(self, at):
                with service.lock:
                    service.requests.append({"at": at, "method": self.command,
                                             "host": self.headers.get("Host", ""),
                                             "path": self.path})
                    service.lock.notify_all()

            def do_POST(self):
                at = time.monotonic()
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length) if 0 < length <= 65536 else b""
                self.record_request(at)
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
                self.reply(200, "")

            def do_GET(self):
                self.record_request(time.monotonic())
                if urlsplit(self.path).path == "/favicon.ico":
                    self.reply(404, "")
                else:
                    self.reply(200, START_PAGE)

        self.server = standin.serve(Handler, 443, standin.tls_context(cert, key))
        self.thread = self.server.thread

    def close(self):
        standin.close_all([self.server])

    def reset(self):
        with self.lock:
            self.requests.clear()
            self.beacons.clear()

    def wait(self, predicate, timeout):
        """Waits until predicate(requests, beacons) is true; returns its value,
        or None when the time-out passes first."""
        return standin.wait_until(self.lock, lambda: predicate(self.requests, self.beacons),
                                  timeout)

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
