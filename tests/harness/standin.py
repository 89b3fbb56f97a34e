"""A stand-in for the web service: an HTTPS server on 127.0.0.1:443 that
answers for every host the hosts file maps to it, serves the test pages and
records every request and every report a page posts back. The pieces of
such a server (quiet handler, listening thread, waits on what it recorded)
serve the other suites' stand-ins too."""

import collections
import http.server
import json
import ssl
import sys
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


def wait_until(lock, probe, timeout, timed_out=lambda: None):
    """Waits on the condition `lock` until probe() is true and returns its
    value; once `timeout` seconds have passed, returns timed_out() instead.
    Both are called holding the lock."""
    deadline = time.monotonic() + timeout
    with lock:
        while True:
            value = probe()
            if value:
                return value
            left = deadline - time.monotonic()
            if left <= 0:
                return timed_out()
            lock.wait(left)


def tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def serve(handler, port, tls=None):
    """Answers with `handler` on 127.0.0.1:port from a thread of its own
    (server.thread), over TLS when given an SSL context."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    server.daemon_threads = True
    report_error = server.handle_error

    def handle_error(request, address):
        # A page whose load is cut off (window.stop(), a navigation, a
        # crash) leaves its connection half-written: not the server's fault.
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError)):
            report_error(request, address)
    server.handle_error = handle_error
    if tls is not None:
        server.socket = tls.wrap_socket(server.socket, server_side=True)
    # A short poll interval: shutdown() waits for the loop to see its request.
    server.thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                                     daemon=True)
    server.thread.start()
    return server


def close_all(servers):
    for server in servers:
        server.shutdown()
        server.server_close()


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """HTTP/1.1 without log lines; reply writes one whole answer, never cached.
    An answer leaves in one write with Nagle's algorithm off: written as
    headers and then body on a Nagle socket, the body waits for the client's
    delayed acknowledgement (about 40 ms) and every page would be that late."""
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    # Buffered: the headers and body collect here and leave together, at the
    # flush after each reply (and after each request, in handle_one_request).
    wbufsize = -1

    def log_message(self, *args):
        pass

    def reply(self, status, body, ctype="text/html; charset=utf-8", extra=()):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()

    def read_body(self):
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))


class ReportingHandler(QuietHandler):
    """Records every request in `service` (a Recording, set on the subclass);
    a POST to /__report carries a page's report."""
    service = None

    def entry(self):
        return {"method": self.command, "host": self.headers.get("Host", ""), "path": self.path}

    def record_request(self):
        self.service.record(self.entry())

    def do_POST(self):
        self.record_request()
        body = self.read_body()
        if urlsplit(self.path).path == "/__report":
            self.service.add_report(body)
        self.reply(200, "")


class Recording:
    """The requests a stand-in has had and the reports its pages posted back,
    under one condition, with waits on them."""
    report_timeout = 15

    def __init__(self):
        self.lock = threading.Condition()
        self.requests = []  # dicts: method, host, path and what the service adds
        self.reports = []  # dicts: kind, data, href
        self.act = ""

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)
            self.lock.notify_all()

    def add_report(self, body):
        with self.lock:
            self.reports.append(json.loads(body))
            self.lock.notify_all()

    def reset(self, act=""):
        with self.lock:
            self.requests.clear()
            self.reports.clear()
            self.act = act

    def describe(self):
        """What a time-out shows of the recording."""
        return (f"requests: {[(r['method'], r['host'], r['path']) for r in self.requests]}"
                f"; reports: {self.reports}")

    def wait(self, predicate, timeout, what):
        """Waits until predicate(requests, reports) is true; returns its value."""
        def timed_out():
            raise AssertionError(f"timed out waiting for {what}; {self.describe()}")
        return wait_until(self.lock, lambda: predicate(self.requests, self.reports), timeout,
                          timed_out)

    def report(self, kind, timeout=None):
        return self.wait(lambda _, reps: next((r for r in reps if r["kind"] == kind), None),
                         self.report_timeout if timeout is None else timeout,
                         f"the page's report `{kind}`")


class Service(Recording):
    def __init__(self, cert, key):
        super().__init__()
        # The request dicts also carry the headers.
        self.set_cookie = None
        self.go = False
        # Pages by absolute address (scheme, host as sent, path and query),
        # served before anything else; and the addresses handed out, one per
        # request, at /__next (a page that asks waits for the next one).
        self.pages = {}
        # Extra response headers of those pages, by the same address.
        self.page_headers = {}
        # While set, page requests are answered by closing the connection.
        self.refuse = False
        # Seconds the answer to a redeem request takes.
        self.redeem_delay = 0.0
        # How a redeem request is answered, when not with its page: "hang"
        # (no answer at all), "partial" (headers and a few bytes, then
        # nothing), "no-content" (204), "attachment", "data-redirect".
        self.redeem_answer = None
        # Set when a hung answer may end (at reset), so no thread outlives it.
        self.unhang = threading.Event()
        self.nexts = collections.deque()
        self.cert, self.key = cert, key
        self.servers = []
        service = self

        class Handler(ReportingHandler):
            def entry(self):
                return dict(super().entry(), headers=dict(self.headers.items()))

            def do_GET(self):
                self.record_request()
                path = urlsplit(self.path).path
                scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
                address = f"{scheme}://{self.headers.get('Host', '').lower()}{self.path}"
                with service.lock:
                    page = service.pages.get(address)
                    headers = service.page_headers.get(address, ())
                    refuse = service.refuse and not path.startswith("/__")
                    delay = service.redeem_delay if path == "/api/desktop/redeem" else 0
                    odd = service.redeem_answer if path == "/api/desktop/redeem" else None
                    unhang = service.unhang
                if delay:
                    time.sleep(delay)
                if odd in ("hang", "partial"):
                    if odd == "partial":
                        self.send_response(200)
                        self.send_header("Content-Type", "text/html; charset=utf-8")
                        self.send_header("Content-Length", "100000")
                        self.end_headers()
                        self.wfile.write(b"<!doctype html><p>")
                        self.wfile.flush()
                    unhang.wait(120)
                    self.close_connection = True
                elif odd == "no-content":
                    self.send_response(204)
                    self.send_header("Cache-Control", "no-store")
                    self.end_headers()
                elif odd == "attachment":
                    self.reply(200, "code answer\n", "application/octet-stream",
                               [("Content-Disposition", 'attachment; filename="redeem.txt"')])
                elif odd == "data-redirect":
                    self.send_response(302)
                    self.send_header("Location", "data:text/html,<p>moved</p>")
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                elif refuse:
                    self.close_connection = True
                elif page is not None:
                    self.reply(200, page, extra=headers)
                elif path == "/__download":
                    # A file the engine saves: the query is its name.
                    name = urlsplit(self.path).query
                    self.reply(200, f"payload of {name}\n", "application/octet-stream",
                               [("Content-Disposition", f'attachment; filename="{name}"')])
                elif path == "/__endless":
                    # An attachment that never ends, about 8 MB a second.
                    name = urlsplit(self.path).query
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Disposition", f'attachment; filename="{name}"')
                    self.send_header("Connection", "close")
                    self.end_headers()
                    self.close_connection = True
                    chunk = b"\0" * 65536
                    try:
                        while True:
                            self.wfile.write(chunk)
                            time.sleep(0.008)
                    except OSError:
                        pass
                elif path == "/__next":
                    self.reply(200, service.next_address(), "text/plain")
                elif path == "/__act.js":
                    with service.lock:
                        act = service.act
                    self.reply(200, act, "text/javascript")
                elif path == "/__go":
                    with service.lock:
                        go = service.go
                    self.reply(200, "1" if go else "0", "text/plain")
                elif path == "/frame":
                    self.reply(200, FRAME)
                elif path == "/favicon.ico":
                    self.reply(404, "")
                else:
                    extra = []
                    with service.lock:
                        if service.set_cookie and path == "/":
                            extra.append(("Set-Cookie", service.set_cookie))
                    self.reply(200, PAGE.format(title="Service page", body=""), extra=extra)

        Handler.service = self
        self.handler = Handler
        self.server = self.listen(443)
        self.thread = self.server.thread

    def listen(self, port, tls=True):
        """Answers on one more port of 127.0.0.1, over HTTPS or plain HTTP."""
        server = serve(self.handler, port, tls_context(self.cert, self.key) if tls else None)
        self.servers.append(server)
        return server

    def close(self):
        self.unhang.set()
        close_all(self.servers)

    def reset(self, act="", set_cookie=None):
        super().reset(act)
        with self.lock:
            self.set_cookie = set_cookie
            self.go = False
            self.pages.clear()
            self.page_headers.clear()
            self.refuse = False
            self.redeem_delay = 0.0
            self.redeem_answer = None
            self.unhang.set()
            self.unhang = threading.Event()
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

    def requests_to(self, host, path_prefix):
        with self.lock:
            return [r for r in self.requests
                    if r["host"] == host and r["path"].startswith(path_prefix)]
