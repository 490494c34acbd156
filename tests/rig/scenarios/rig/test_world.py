"""The world itself, without the shell: names, TLS, the fake server, keyring, X."""

import json
import os
import socket
import ssl
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.environ.get("RIG_SRC", os.path.join(os.path.dirname(__file__), "..", "..")))
import rig as R  # noqa: E402

rig = R.Rig()


def run(*cmd, input=None):
    r = subprocess.run(cmd, capture_output=True, text=True, input=input, timeout=30)
    return r.returncode, r.stdout, r.stderr


def https(host, path, port=443, method="GET", body=None, ctx=None, headers=None):
    """One request with Python's own TLS stack: (status, headers, body text)."""
    url = f"https://{host}{'' if port == 443 else ':' + str(port)}{path}"
    req = urllib.request.Request(url, data=body, method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(req, timeout=10, context=ctx) as resp:
            return resp.status, dict(resp.headers), resp.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read().decode()


# --- names: every ecosystem name resolves to loopback; nothing else does ---
names = [rig.panel_host, rig.second_host, f"a.{rig.domain}", f"deep.sub.{rig.domain}", rig.domain,
         f"evil{rig.domain}", "other.example", "localhost"]
for n in names:
    code, out, _ = run("getent", "ahostsv4", n)
    rig.check(code == 0 and out.split()[0] == "127.0.0.1", f"{n} resolves to 127.0.0.1")
code, _, _ = run("getent", "hosts", "example.org")
rig.check(code != 0, "a name outside the world does not resolve")
code, out, _ = run("ip", "-4", "addr", "show", "dev", "lo")
rig.check("127.0.0.2/8" in out, "lo carries the second loopback address")
s = socket.socket()
s.settimeout(2)
try:
    s.connect(("192.0.2.1", 443))
    rig.check(False, "no route leaves the world")
except OSError:
    rig.check(True, "no route leaves the world")
finally:
    s.close()

# --- TLS: the test CA is trusted by Python (explicit and system default) and curl ---
ca_ctx = ssl.create_default_context(cafile=rig.ca_cert)
status, _, body = https(rig.panel_host, "/__rig/rig.js", ctx=ca_ctx)
rig.check(status == 200 and "rigReport" in body, "rig.js over TLS with the test CA")
status, _, _ = https(f"deep.sub.{rig.domain}", "/__rig/rig.js", port=8443, ctx=ssl.create_default_context())
rig.check(status == 200, "port 8443 over TLS with the system trust store (SSL_CERT_FILE)")
code, out, err = run("curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", f"https://{rig.second_host}/__rig/rig.js")
rig.check(code == 0 and out == "200", f"curl trusts the world's CA bundle ({err.strip()})")
code, out, _ = run("curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", f"http://other.example/nothing")
rig.check(code == 0 and out == "404", "plain http on port 80 answers, unknown path 404")
code, _, err = run("curl", "-sS", "--cacert", "/dev/null", "--capath", "/nonexistent",
                   f"https://{rig.panel_host}/__rig/rig.js")
rig.check(code != 0, "without the test CA the certificate is refused")

# --- routes: read live, first match wins, prefix, host, port, status, headers, cookie ---
rig.routes([
    {"host": rig.panel_host, "path": "/p/exact", "status": 201, "body": "exact",
     "headers": {"X-Rig": "1"}, "set_cookie": ["c1=v1; Path=/", "c2=v2"]},
    {"host": "*", "path": "/p/*", "body": "prefix"},
    {"host": "*", "path": "/p/exact", "body": "never"},
    {"host": rig.second_host, "path": "/port", "port": 8443, "json": {"port": 8443}},
    {"host": "*", "path": "/go", "redirect": "https://a.tavro.example/there"},
])
status, headers, body = https(rig.panel_host, "/p/exact?x=1", ctx=ca_ctx)
rig.check(status == 201 and body == "exact" and headers.get("X-Rig") == "1", "exact route with status and header")
code, out, _ = run("curl", "-sS", "-D", "-", "-o", "/dev/null", f"https://{rig.panel_host}/p/exact")
rig.check(out.count("Set-Cookie:") == 2, "set_cookie sends each cookie")
rig.check(https(rig.second_host, "/p/exact", ctx=ca_ctx)[2] == "prefix", "host rule falls through to a prefix route")
rig.check(https(rig.second_host, "/port", port=8443, ctx=ca_ctx)[2] == '{"port": 8443}', "port rule on 8443")
rig.check(https(rig.second_host, "/port", ctx=ca_ctx)[0] == 404, "port rule does not match 443")
code, out, _ = run("curl", "-sS", "-o", "/dev/null", "-w", "%{http_code} %{redirect_url}", f"https://{rig.panel_host}/go")
rig.check(out == "302 https://a.tavro.example/there", f"redirect route ({out})")
rig.route(rig.panel_host, "/p/exact", body="changed")
rig.check(https(rig.panel_host, "/p/exact", ctx=ca_ctx)[2] == "changed", "a newer route wins, read live")

# --- faults: close, silent, stall, delay (bounded client waits) ---
rig.routes([
    {"host": "*", "path": "/close", "close": True},
    {"host": "*", "path": "/silent", "silent": True},
    {"host": "*", "path": "/stall", "stall_body": True, "body": "x" * 100},
    {"host": "*", "path": "/delay", "delay": 0.3, "body": "late"},
])
code, _, _ = run("curl", "-sS", f"https://{rig.panel_host}/close")
rig.check(code == 52, f"close drops the connection without an answer (curl status {code})")
code, out, _ = run("curl", "-sS", "-m", "1", "-o", "/dev/null", "-w", "%{http_code}", f"https://{rig.panel_host}/silent")
rig.check(code == 28 and out == "000", "silent never answers (client time-out)")
code, out, _ = run("curl", "-sS", "-m", "1", "-o", "/dev/null", "-w", "%{http_code}", f"https://{rig.panel_host}/stall")
rig.check(code == 28 and out == "200", "stall_body sends the head, then hangs")
code, out, _ = run("curl", "-sS", f"https://{rig.panel_host}/delay")
rig.check(code == 0 and out == "late", "delay answers in the end")
rig.clear_routes()

# --- the request log: host, method, path, query, headers, body (text or base64) ---
https(rig.panel_host, "/log/me?a=1&b=%20", method="POST", body="héllo".encode(), ctx=ca_ctx,
      headers={"X-Probe": "p1", "Content-Type": "text/plain"})
https(rig.panel_host, "/log/bin", method="PUT", body=b"\xff\x00\xfe", ctx=ca_ctx)
r = rig.wait_request(lambda r: r["path"] == "/log/me", 5)
rig.check(r is not None and r["method"] == "POST" and r["query"] == "a=1&b=%20" and r["body"] == "héllo"
          and r["headers"].get("x-probe") == "p1" and r["host"] == rig.panel_host, "request logged in full")
r = rig.wait_request(lambda r: r["path"] == "/log/bin", 5)
rig.check(r is not None and r["body_encoding"] == "base64" and r["body"] == "/wD+", "binary body logged as base64")

# --- the results endpoint: CORS preflight and a posted result ---
code, out, _ = run("curl", "-sS", "-i", "-X", "OPTIONS", "-H", "Origin: https://a.tavro.example",
                   "-H", "Access-Control-Request-Method: POST", "-H", "Access-Control-Request-Headers: content-type",
                   f"https://{rig.panel_host}/__rig/result")
rig.check(" 204 " in out.splitlines()[0] and "Access-Control-Allow-Origin: *" in out, "preflight answered")
https(rig.panel_host, "/__rig/result", method="POST", body=json.dumps({"probe": 7}).encode(), ctx=ca_ctx,
      headers={"Origin": "https://other.example"})
r = rig.wait_result({"probe": 7}, 5)
rig.check(r is not None and r["origin"] == "https://other.example" and r["host"] == rig.panel_host,
          "a posted result is kept with its origin")

# --- the default sign-in service on the panel host ---
status, _, body = https(rig.panel_host, "/api/auth/refresh", method="POST", body=b"{}", ctx=ca_ctx)
j = json.loads(body)
rig.check(status == 200 and j["token"].startswith("acc-") and len(j["refreshToken"]) == 32, "refresh")
j2 = json.loads(https(rig.panel_host, "/api/auth/refresh", method="POST", body=b"{}", ctx=ca_ctx)[2])
rig.check(j2["refreshToken"] != j["refreshToken"] and j2["token"] != j["token"], "each refresh is fresh")
j = json.loads(https(rig.panel_host, "/api/sso/ticket", method="POST", body=b"{}", ctx=ca_ctx)[2])
rig.check(len(j["ticket"]) == 24, "ticket")
j = json.loads(https(rig.panel_host, "/api/sso/client-session", method="POST", body=b"{}", ctx=ca_ctx)[2])
rig.check(j["user"]["id"] == "user-1" and len(j["refreshToken"]) == 32 and j["token"], "client session")
rig.check(https(rig.panel_host, "/api/auth/logout", method="POST", body=b"{}", ctx=ca_ctx)[0] == 204, "logout")
code, out, _ = run("curl", "-sS", "-D", "-", "-o", "/dev/null",
                   f"https://{rig.panel_host}/api/sso/session?ticket=abc&next=%2Fapp%2Fx%3Fq%3D1")
rig.check("Location: https://panel.tavro.example/app/x?q=1" in out.replace(rig.panel_host, "panel.tavro.example")
          and "Set-Cookie: tavro_session=" in out, "session hand-off sets the cookie and redirects to next")
rig.check(https(rig.second_host, "/api/auth/refresh", method="POST", body=b"{}", ctx=ca_ctx)[0] == 404,
          "the sign-in service lives on the panel host only")
rig.route(rig.panel_host, "/api/auth/refresh", status=401, json={"error": "nope"})
rig.check(https(rig.panel_host, "/api/auth/refresh", method="POST", body=b"{}", ctx=ca_ctx)[0] == 401,
          "a route overrides the default service")
rig.clear_routes()

# --- keep-alive: two requests on one connection ---
import http.client  # noqa: E402
c = http.client.HTTPSConnection(rig.panel_host, 443, context=ca_ctx, timeout=10)
c.request("GET", "/__rig/rig.js"); c.getresponse().read()
sock1 = c.sock
c.request("GET", "/__rig/rig.js"); resp = c.getresponse(); resp.read()
rig.check(resp.status == 200 and c.sock is sock1, "HTTP/1.1 keep-alive reuses the connection")
c.close()

# --- keyring: store and look up through the Secret Service ---
code, _, err = run("secret-tool", "store", "--label=rig probe", "service", "rig.probe", "username", "u",
                   input="s3cret")
rig.check(code == 0, f"secret-tool store ({err.strip()})")
code, out, _ = run("secret-tool", "lookup", "service", "rig.probe", "username", "u")
rig.check(code == 0 and out == "s3cret", "secret-tool lookup finds the stored secret")

# --- X: Xvfb at 1920x1080 and openbox managing windows ---
code, out, _ = run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")
rig.check(code == 0 and "window id" in out, "a window manager runs (_NET_SUPPORTING_WM_CHECK)")
code, out, _ = run("xdpyinfo")
rig.check("1920x1080 pixels" in out, "the screen is 1920x1080")
probe = subprocess.Popen(["xmessage", "-name", "rigprobe", "-title", "مرمر probe", "hello"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    w = rig.wait_window(lambda w: "rigprobe" in w["wm_class"], 10)
    rig.check(w is not None and w["mapped"] and w["width"] > 0, "windows() sees a mapped client window")
    if w:
        rig.check(w["title"] == "مرمر probe", f"the UTF-8 title is read back ({w['title']!r})")
        rig.set_wm_state(w["id"], 1, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ")
        m = rig.wait_window(lambda x: x["id"] == w["id"] and x["maximized"], 10)
        rig.check(m is not None and m["width"] > 1800, "set_wm_state maximises through the window manager")
        rig.close_window(w["id"])
        try:
            code = probe.wait(10)
        except subprocess.TimeoutExpired:
            code = None
        rig.check(code is not None, "close_window asks the client to close (WM_DELETE_WINDOW)")
finally:
    if probe.poll() is None:
        probe.kill()
        probe.wait(5)
shot = rig.screenshot()
rig.check(os.path.getsize(shot) > 0, "screenshot written")

# --- fake programs on RIG_FAKEBIN ---
env = dict(os.environ, PATH=rig.fakebin + ":" + os.environ["PATH"])
subprocess.run(["spd-say", "-l", "fa", "سلام"], env=env, timeout=10)
rig.set_fake_status("xdg-open", 3)
r = subprocess.run(["xdg-open", "https://x/"], env=env, timeout=10)
rig.check(rig.fake_log("spd-say") == [["spd-say", "-l", "fa", "سلام"]], "spd-say logs its argv")
rig.check(r.returncode == 3 and rig.fake_log("xdg-open") == [["xdg-open", "https://x/"]],
          "xdg-open logs its argv and exits with the status set")

# --- isolation: this world's own folders ---
for var in ("HOME", "TMPDIR", "TAVRO_SIGNIN_DIR"):
    rig.check(os.environ[var].startswith(rig.dir + "/") and os.path.isdir(os.environ[var]), f"{var} is private")

rig.finish()
