#!/usr/bin/env python3
"""The fake ecosystem server of the test world.

Listens on 127.0.0.1:443 and :8443 (TLS, with the world's test certificate)
and on :80 (plain http). Every request is appended as one JSON line to
$RIG_DIR/requests.jsonl. Answers come from $RIG_DIR/routes.json, read again at
every request, so a scenario can change them while the shell runs:

    [{"host": "panel.tavro.example" | "*", "path": "/exact" | "/prefix*",
      "method": "GET" (optional), "port": 8443 (optional), "query": "a=1" (optional),
      "status": 200, "headers": {...}, "body": "text" | "json": {...} | "body_file": "f",
      "delay": 0.5, "stall_body": true, "silent": true, "close": true,
      "set_cookie": "a=b" | [...], "redirect": "https://...", "endless_body": true}, ...]

First match wins; no match gives the built-in sign-in service on the panel host,
else 404. Built in on every host: GET /__rig/rig.js and POST /__rig/result
(appends {host, origin, body} to $RIG_DIR/results.jsonl).

"endless_body": a chunked body that never ends (the status and headers of the
route, then "body" if given, then filler as fast as the peer reads it, up to
ENDLESS_BOUND bytes, after which the connection is closed without ending the
body). When it stops, {path, sent, time} goes to $RIG_DIR/endless.jsonl.
"""

import base64
import http.server
import json
import os
import secrets
import socket
import socketserver
import ssl
import string
import sys
import threading
import time
import urllib.parse

RIG_DIR = os.environ["RIG_DIR"]
PANEL_HOST = os.environ.get("RIG_PANEL_HOST", "panel.tavro.example")
CERT = os.path.join(RIG_DIR, "certs", "server-chain.pem")
KEY = os.path.join(RIG_DIR, "certs", "server.key")

# How long a stalled or silent answer hangs at most, so no thread lives forever.
HANG_BOUND = 600
# How many bytes an endless body sends at most.
ENDLESS_BOUND = 1 << 30

_write_lock = threading.Lock()
_counter_lock = threading.Lock()
_counter = 0

ALPHANUM = string.ascii_letters + string.digits


def token(n):
    return "".join(secrets.choice(ALPHANUM) for _ in range(n))


def next_number():
    global _counter
    with _counter_lock:
        _counter += 1
        return _counter


def append_jsonl(name, record):
    line = (json.dumps(record, ensure_ascii=False) + "\n").encode("utf-8")
    with _write_lock:
        fd = os.open(os.path.join(RIG_DIR, name), os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        try:
            os.write(fd, line)
        finally:
            os.close(fd)


def load_routes():
    try:
        with open(os.path.join(RIG_DIR, "routes.json"), encoding="utf-8") as f:
            routes = json.load(f)
        return routes if isinstance(routes, list) else []
    except (OSError, ValueError) as e:
        sys.stderr.write(f"server: cannot read routes.json: {e}\n")
        return []


RIG_JS = """\
(function () {
  var target = "https://%(panel)s/__rig/result";
  function rigReport(obj) {
    var body = JSON.stringify(obj);
    try {
      return fetch(target, {method: "POST", body: body, keepalive: true, mode: "cors",
                            headers: {"Content-Type": "text/plain;charset=UTF-8"}})
        .catch(function () {
          try { navigator.sendBeacon(target, body); } catch (e) {}
        });
    } catch (e) {
      try { navigator.sendBeacon(target, body); } catch (e2) {}
      return Promise.resolve();
    }
  }
  window.rigReport = rigReport;
  // What the page's first script found already defined (this script comes first).
  var ws = window.__WEBSHELL__;
  window.rigAtStart = {
    webshell: typeof ws,
    invoke: typeof (ws && ws.core && ws.core.invoke),
    panelUrl: window.__QX_PANEL_URL,
    bootLang: window.__QX_BOOT_LANG
  };
  window.addEventListener("error", function (ev) {
    rigReport({__rig_error: String(ev.message), href: String(location.href)});
  });
})();
"""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Head and body go out as separate writes; without this each answer waits
    # for the peer's delayed acknowledgement (about 40 ms).
    disable_nagle_algorithm = True
    server_version = "rig"
    sys_version = ""
    timeout = HANG_BOUND

    def log_message(self, fmt, *args):
        pass

    # One method for every verb.
    def do_any(self):
        url = urllib.parse.urlsplit(self.path)
        path, query = url.path, url.query
        body = self.read_body()
        host_header = self.headers.get("Host", "")
        host = host_header.rsplit(":", 1)[0] if not host_header.startswith("[") else host_header
        host = host.lower()
        headers = {}
        for k, v in self.headers.items():
            k = k.lower()
            headers[k] = headers[k] + ", " + v if k in headers else v
        try:
            text, encoding = body.decode("utf-8"), "utf-8"
        except UnicodeDecodeError:
            text, encoding = base64.b64encode(body).decode("ascii"), "base64"
        append_jsonl("requests.jsonl", {
            "host": host_header, "hostname": host, "port": self.server.rig_port,
            "scheme": self.server.rig_scheme, "method": self.command, "path": path,
            "query": query, "headers": headers, "body": text, "body_encoding": encoding,
            "time": time.time(),
        })

        if path.startswith("/__rig/"):
            return self.builtin(path, text, headers)
        for route in load_routes():
            if self.matches(route, host, host_header, path, query):
                return self.answer(route)
        if host == PANEL_HOST and self.signin_service(path, query):
            return
        self.send_simple(404, "not found\n", "text/plain; charset=utf-8")

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = do_any

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            out = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return out
                out += self.rfile.read(size)
                self.rfile.readline()
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n > 0 else b""

    def matches(self, route, host, host_header, path, query):
        want = str(route.get("host", "*")).lower()
        if want != "*" and want not in (host, host_header.lower()):
            return False
        if "port" in route and int(route["port"]) != self.server.rig_port:
            return False
        if "method" in route and str(route["method"]).upper() != self.command:
            return False
        if "query" in route and route["query"] != query:
            return False
        rp = str(route.get("path", "/"))
        if rp.endswith("*"):
            return path.startswith(rp[:-1])
        return path == rp

    # ---- answers ----

    def send_head(self, status, headers, length, set_cookie=None):
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, str(v))
        if set_cookie:
            for c in [set_cookie] if isinstance(set_cookie, str) else set_cookie:
                self.send_header("Set-Cookie", c)
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        self.wfile.flush()

    def send_simple(self, status, text, ctype, extra=None):
        data = text.encode("utf-8")
        headers = {"Content-Type": ctype}
        headers.update(extra or {})
        self.send_head(status, headers, len(data))
        if self.command != "HEAD":
            self.wfile.write(data)

    def send_json(self, obj, status=200, extra=None):
        self.send_simple(status, json.dumps(obj), "application/json", extra)

    def hang(self):
        # Keep the connection open until the client goes away (or the bound).
        self.close_connection = True
        deadline = time.time() + HANG_BOUND
        self.connection.settimeout(0.5)
        while time.time() < deadline:
            try:
                chunk = self.connection.recv(1)
                if chunk == b"":
                    return
            except (socket.timeout, ssl.SSLWantReadError):
                continue
            except OSError:
                return

    def answer(self, route):
        if route.get("delay"):
            time.sleep(float(route["delay"]))
        if route.get("close"):
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if route.get("silent"):
            return self.hang()
        status = int(route.get("status", 302 if route.get("redirect") else 200))
        headers = dict(route.get("headers") or {})
        if "json" in route:
            data = json.dumps(route["json"]).encode("utf-8")
            headers.setdefault("Content-Type", "application/json")
        elif "body_file" in route:
            with open(os.path.join(RIG_DIR, route["body_file"]), "rb") as f:
                data = f.read()
        else:
            data = str(route.get("body", "")).encode("utf-8")
        if not any(k.lower() == "content-type" for k in headers):
            headers["Content-Type"] = "text/html; charset=utf-8"
        if route.get("redirect"):
            headers["Location"] = route["redirect"]
        headers.setdefault("Cache-Control", "no-store")
        if route.get("endless_body"):
            return self.endless(status, headers, data, route.get("set_cookie"))
        self.send_head(status, headers, len(data), route.get("set_cookie"))
        if route.get("stall_body"):
            return self.hang()
        if self.command != "HEAD":
            self.wfile.write(data)

    def endless(self, status, headers, start, set_cookie):
        self.close_connection = True
        headers["Transfer-Encoding"] = "chunked"
        self.send_head(status, headers, None, set_cookie)
        filler = b"a" * 65536
        chunk = b"%x\r\n%s\r\n" % (len(filler), filler)
        sent = 0
        try:
            if start:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(start), start))
                sent += len(start)
            while sent < ENDLESS_BOUND:
                self.wfile.write(chunk)
                sent += len(filler)
        except OSError:
            pass
        append_jsonl("endless.jsonl", {"path": urllib.parse.urlsplit(self.path).path, "sent": sent,
                                       "time": time.time()})

    def builtin(self, path, text, headers):
        cors = {"Access-Control-Allow-Origin": "*", "Cache-Control": "no-store"}
        if path == "/__rig/rig.js":
            return self.send_simple(200, RIG_JS % {"panel": PANEL_HOST},
                                    "text/javascript; charset=utf-8", cors)
        if path == "/__rig/result" and self.command == "OPTIONS":
            cors.update({
                "Access-Control-Allow-Methods": "POST, OPTIONS",
                "Access-Control-Allow-Headers": headers.get("access-control-request-headers", "*"),
                "Access-Control-Max-Age": "600",
            })
            return self.send_simple(204, "", "text/plain", cors)
        if path == "/__rig/result" and self.command == "POST":
            try:
                body = json.loads(text)
            except ValueError:
                body = text
            append_jsonl("results.jsonl", {
                "host": headers.get("host", ""), "origin": headers.get("origin"),
                "body": body, "time": time.time(),
            })
            return self.send_simple(204, "", "text/plain", cors)
        self.send_simple(404, "not found\n", "text/plain; charset=utf-8", cors)

    def signin_service(self, path, query):
        """The cooperative default sign-in service of the panel host."""
        m = self.command
        if m == "POST" and path == "/api/auth/refresh":
            self.send_json({"token": f"acc-{next_number()}", "refreshToken": token(32)})
        elif m == "POST" and path == "/api/sso/ticket":
            self.send_json({"ticket": token(24)})
        elif m == "POST" and path == "/api/sso/client-session":
            self.send_json({"user": {"id": "user-1"}, "token": f"acc-{next_number()}",
                            "refreshToken": token(32)})
        elif m == "POST" and path == "/api/auth/logout":
            self.send_head(204, {}, 0)
        elif m == "GET" and path == "/api/sso/session":
            params = urllib.parse.parse_qs(query)
            nxt = (params.get("next") or ["/"])[0]
            if not nxt.startswith("/") or nxt.startswith("//") or "\\" in nxt:
                nxt = "/"
            self.send_head(302, {"Location": f"https://{PANEL_HOST}{nxt}", "Cache-Control": "no-store"},
                           0, f"tavro_session={token(32)}; Path=/; Secure; HttpOnly; SameSite=Lax")
        else:
            return False
        return True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, port, tls_context):
        self.rig_port = port
        self.rig_scheme = "https" if tls_context else "http"
        self.tls_context = tls_context
        super().__init__(("127.0.0.1", port), Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs in the connection's own thread, so a client that
        # stalls in it holds up nobody else.
        if self.tls_context:
            try:
                request.settimeout(30)
                request = self.tls_context.wrap_socket(request, server_side=True)
                request.settimeout(None)
            except (OSError, ssl.SSLError):
                request.close()
                return
        try:
            super().finish_request(request, client_address)
        finally:
            try:
                request.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        exc = sys.exc_info()[1]
        if isinstance(exc, (ConnectionError, ssl.SSLError, socket.timeout, BrokenPipeError)):
            return
        super().handle_error(request, client_address)


def main():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(CERT, KEY)
    ctx.set_alpn_protocols(["http/1.1"])
    servers = [Server(443, ctx), Server(8443, ctx), Server(80, None)]
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    with open(os.path.join(RIG_DIR, "server.ready.tmp"), "w") as f:
        f.write(str(os.getpid()))
    os.rename(os.path.join(RIG_DIR, "server.ready.tmp"), os.path.join(RIG_DIR, "server.ready"))
    threading.Event().wait()


if __name__ == "__main__":
    main()
