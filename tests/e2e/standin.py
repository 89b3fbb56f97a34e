"""A stand-in for the web service: an HTTPS server on 127.0.0.1:443 that
answers for every host the hosts file maps to it, serves the test pages and
records every request and every report a page posts back."""

import collections
import http.server
import json
import ssl
import threading
import time
from urllib.parse import urlsplit

# Every page loads the act script of the moment; the scenario sets it.
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>{title}</title>
<script>
window.report = function (kind, data) {{
  return fetch('/__report', {{ method: 'POST',
    body: JSON.stringify({{ kind: kind, data: data, href: location.href }}) }});
}};
</script><script src="/__act.js"></script></head><body>{body}</body></html>"""

FRAME = """<!doctype html><script>
fetch('/__report', { method: 'POST', body: JSON.stringify({ kind: 'frame', href: location.href,
  data: { bridge: typeof window.__QUENFOLD_BRIDGE__,
          flag: '__QUENFOLD_DESKTOP__' in window ? window.__QUENFOLD_DESKTOP__ : 'absent' } }) });
</script>"""


class Service:
    def __init__(self, cert, key):
        self.lock = threading.Condition()
        self.requests = []  # dicts: method, host, path, headers
        self.reports = []  # dicts: kind, data, href
        self.act = ""
        self.set_cookie = None
        self.go = False
        # Pages by absolute address (scheme, host as sent, path and query),
        # served before anything else; and the addresses handed out, one per
        # request, at /__next (a page that asks waits for the next one).
        self.pages = {}
        self.nexts = collections.deque()
        self.cert, self.key = cert, key
        self.servers = []
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _record(self):
                entry = {"method": self.command, "host": self.headers.get("Host", ""),
                         "path": self.path, "headers": dict(self.headers.items())}
                with service.lock:
                    service.requests.append(entry)
                    service.lock.notify_all()

            def _send(self, status, body, ctype="text/html; charset=utf-8", extra=()):
                data = body.encode("utf-8")
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                for name, value in extra:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                self._record()
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                if urlsplit(self.path).path == "/__report":
                    with service.lock:
                        service.reports.append(json.loads(body))
                        service.lock.notify_all()
                self._send(200, "")

            def do_GET(self):
                self._record()
                path = urlsplit(self.path).path
                scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
                address = f"{scheme}://{self.headers.get('Host', '').lower()}{self.path}"
                with service.lock:
                    page = service.pages.get(address)
                if page is not None:
                    self._send(200, page)
                elif path == "/__next":
                    self._send(200, service.next_address(), "text/plain")
                elif path == "/__act.js":
                    with service.lock:
                        act = service.act
                    self._send(200, act, "text/javascript")
                elif path == "/__go":
                    with service.lock:
                        go = service.go
                    self._send(200, "1" if go else "0", "text/plain")
                elif path == "/frame":
                    self._send(200, FRAME)
                elif path == "/favicon.ico":
                    self._send(404, "")
                else:
                    extra = []
                    with service.lock:
                        if service.set_cookie and path == "/":
                            extra.append(("Set-Cookie", service.set_cookie))
                    self._send(200, PAGE.format(title="Service page", body=""), extra=extra)

        self.handler = Handler
        self.server = self.listen(443)
        self.thread = self.server.thread

    def listen(self, port, tls=True):
        """Answers on one more port of 127.0.0.1, over HTTPS or plain HTTP."""
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), self.handler)
        server.daemon_threads = True
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(self.cert, self.key)
            server.socket = context.wrap_socket(server.socket, server_side=True)
        server.thread = threading.Thread(target=server.serve_forever, daemon=True)
        server.thread.start()
        self.servers.append(server)
        return server

    def close(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()

    def reset(self, act="", set_cookie=None):
        with self.lock:
            self.requests.clear()
            self.reports.clear()
            self.act = act
            self.set_cookie = set_cookie
            self.go = False
            self.pages.clear()
            self.nexts.clear()

    def release(self):
        """Lets a page waiting on /__go move on."""
        with self.lock:
            self.go = True

    def push_next(self, address):
        """Gives the next page that asks /__next this address."""
        with self.lock:
            self.nexts.append(address)
            self.lock.notify_all()

    def next_address(self, timeout=30):
        deadline = time.monotonic() + timeout
        with self.lock:
            while not self.nexts:
                left = deadline - time.monotonic()
                if left <= 0:
                    return ""
                self.lock.wait(left)
            return self.nexts.popleft()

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
                                         f"{[(r['method'], r['host'], r['path']) for r in self.requests]}"
                                         f"; reports: {self.reports}")
                self.lock.wait(left)

    def report(self, kind, timeout=15):
        return self.wait(lambda _, reps: next((r for r in reps if r["kind"] == kind), None),
                         timeout, f"the page's report `{kind}`")

    def requests_to(self, host, path_prefix):
        with self.lock:
            return [r for r in self.requests
                    if r["host"] == host and r["path"].startswith(path_prefix)]
