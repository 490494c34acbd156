"""Which first argument becomes the start address, and what the main window opens."""

import os
import sys
import time

sys.path.insert(0, os.environ.get("RIG_SRC", os.path.join(os.path.dirname(__file__), "..", "..")))
import rig as R  # noqa: E402

rig = R.Rig()
P = rig.panel_host

REPORT = """<!doctype html><html><head><meta charset=utf-8></head><body><script>
rigReport({panelUrl: window.__QX_PANEL_URL, href: location.href, atStart: window.rigAtStart});
</script></body></html>"""
rig.page(P, "/*", REPORT)

# (name, argument list, what opens, request path expected on the panel host, port)
#   kept:     __QX_PANEL_URL is the first argument byte for byte and the window loads it
#   panel:    the panel address is used instead
#   embedded: kept as start address, but the window opens the embedded page (no request)
CASES = [
    ("another path, query and fragment", [f"https://{P}/other/path?x=1#frag"], "kept", "/other/path", 443),
    ("another port", [f"https://{P}:8443/app/marblecove?standalone=1&sv=1.0.0.13"], "kept", "/app/marblecove", 8443),
    ("host in capitals", [f"https://{P.upper()}/app/caps"], "kept", "/app/caps", 443),
    ("quote, backslash and tab", [f'https://{P}/q"b\\c\td'], "kept", "/q%22b/cd", 443),
    ("later arguments are not looked at", [f"https://{P}/first", "https://other.example/x"], "kept", "/first", 443),
    ("scheme and host in capitals", [f"HTTPS://{P.upper()}/app/caps2"], "embedded", None, None),
    ("leading blank", [f" https://{P}/lead"], "embedded", None, None),
    ("plain http on the panel host", [f"http://{P}/app/x"], "panel", None, None),
    ("another host", ["https://other.example/app/x"], "panel", None, None),
    ("a sub-domain of the panel host", [f"https://sub.{P}/app/x"], "panel", None, None),
    ("the ecosystem's bare domain", [f"https://{rig.domain}/app/x"], "panel", None, None),
    ("the address as second argument", ["x", f"https://{P}/second"], "panel", None, None),
    ("an option with a value", ["--tavro-signout=1"], "panel", None, None),
    ("not an address", ["panel"], "panel", None, None),
]

for name, args, opens, path, port in CASES:
    print(f"--- {name}: {args!r}", flush=True)
    since = rig.mark()
    shell = rig.start_shell(args=args, env={"TAVRO_SHARED_SIGNIN": "0"}, name="shell-" + name.replace(" ", "-"))
    win = rig.shell_window(shell, timeout=30)
    rig.check(win is not None, f"{name}: the main window opens")
    if opens == "embedded":
        # The embedded page has no script and loads nothing: the window is there, the
        # server hears nothing from it.
        if win:
            rig.check_eq(win["title"], "Marble Cove", f"{name}: window title")
        rig.check(rig.no_request(within=3, since=since), f"{name}: the window opens the embedded page (no request)")
    else:
        want_path = path if opens == "kept" else "/app/marblecove"
        want_port = port if opens == "kept" else 443
        want_url = args[0] if opens == "kept" else rig.panel_address
        req = rig.wait_request(lambda r: r["path"] == want_path and not r["path"].startswith("/__rig/"), 30, since)
        rig.check(req is not None and req["hostname"] == P and req["port"] == want_port,
                  f"{name}: the window loads {want_path} on {P}:{want_port}")
        if opens == "panel" and req:
            rig.check_eq(req["query"], "standalone=1&sv=1.0.0.13", f"{name}: the panel address's query")
        res = rig.wait_result(lambda r: True, 30, since)
        rig.check(res is not None, f"{name}: the page reports")
        if res:
            rig.check_eq(res["body"]["panelUrl"], want_url, f"{name}: __QX_PANEL_URL")
            rig.check_eq(res["body"]["atStart"]["panelUrl"], want_url, f"{name}: set before the page's scripts")
        stray = [r for r in rig.requests(since=since) if r["hostname"] != P]
        rig.check(not stray, f"{name}: nothing is asked of another host ({[r['host'] for r in stray]})")
    if win:
        rig.close_window(win["id"])
        rig.check_eq(shell.wait(30), 0, f"{name}: closing the window ends the shell with status 0")
    shell.kill()

rig.finish()
