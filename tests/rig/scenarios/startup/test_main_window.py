"""Start with no argument: the main window on the panel address, its page globals,
its size rules, the engine switches, and the end of the process with the window."""

import os
import sys

sys.path.insert(0, os.environ.get("RIG_SRC", os.path.join(os.path.dirname(__file__), "..", "..")))
import rig as R  # noqa: E402

rig = R.Rig()

REPORT = """<!doctype html><html><head><meta charset=utf-8></head><body><script>
rigReport({kind: "loaded", panelUrl: window.__QX_PANEL_URL, bootLang: window.__QX_BOOT_LANG,
           atStart: window.rigAtStart, href: location.href,
           inner: [innerWidth, innerHeight]});
addEventListener("resize", function () {
  rigReport({kind: "resize", inner: [innerWidth, innerHeight]});
});
</script></body></html>"""
rig.page(rig.panel_host, "/app/marblecove", REPORT)

since = rig.mark()
shell = rig.start_shell(env={"TAVRO_SHARED_SIGNIN": "0"})

req = rig.wait_request(lambda r: r["method"] == "GET" and r["path"] == "/app/marblecove", 30, since)
rig.check(req is not None, "the main window asks the panel host for /app/marblecove")
if req:
    rig.check_eq((req["hostname"], req["port"], req["scheme"]), (rig.panel_host, 443, "https"),
                 "the request goes to the panel origin")
    rig.check_eq(req["query"], "standalone=1&sv=1.0.0.13", "the panel address's query")

page = rig.wait_result(lambda r: r["body"]["kind"] == "loaded", 30, since)
rig.check(page is not None, "the page reports")
if page:
    b = page["body"]
    rig.check_eq(b["panelUrl"], rig.panel_address, "__QX_PANEL_URL is the panel address")
    rig.check_eq(b["bootLang"], "", "__QX_BOOT_LANG is empty under LANG=C.UTF-8")
    at = b["atStart"]
    rig.check_eq((at["webshell"], at["invoke"]), ("object", "function"),
                 "__WEBSHELL__.core.invoke is defined before the page's first script")
    rig.check_eq(at["panelUrl"], rig.panel_address, "__QX_PANEL_URL is set before the page's first script")
    rig.check_eq(page["origin"], rig.panel_origin, "the page runs on the panel origin")

win = rig.shell_window(shell, lambda w: w["maximized"], 30)
rig.check(win is not None, "the main window is maximised")
if win:
    rig.check_eq(win["title"], "Marble Cove", "the English title")
    rig.check(win["mapped"], "the main window is shown")
    rig.check_eq(win["min_size"], (480, 360), "the minimum size")
    rig.check(win["width"] > 1280 and win["height"] > 800, f"maximised fills the screen ({win['width']}x{win['height']})")
    rig.check(len(rig.windows(lambda w: w["pid"] == shell.pid)) == 1, "exactly one window")

    # Restored from maximised, the window takes its own inner size.
    since_restore = rig.mark()
    rig.set_wm_state(win["id"], 0, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ")
    restored = rig.shell_window(shell, lambda w: not w["maximized"] and w["width"] == 1280 and w["height"] == 800,
                                20)
    rig.check(restored is not None, "restored, the window is 1280 x 800")
    resize = rig.wait_result(lambda r: r["body"]["kind"] == "resize" and r["body"]["inner"] == [1280, 800], 20,
                             since_restore)
    rig.check(resize is not None, "the page sees an inner size of 1280 x 800")

# The switches reach the engine's processes (the shell sets them before the engine starts).
kids = [e for e in (shell.environ(p) for p in shell.children(recursive=True)) if e]
with_switches = [e for e in kids if "WEBKIT_DISABLE_DMABUF_RENDERER" in e]
rig.check(with_switches, f"the engine's processes carry the switches ({len(kids)} descendants)")
rig.check(all(e.get("WEBKIT_DISABLE_DMABUF_RENDERER") == "1" and e.get("WEBKIT_DISABLE_COMPOSITING_MODE") == "1"
              for e in with_switches), "both switches are 1 when they were unset")

rig.check("[tavro-signin] start: off" in shell.stderr_lines(), "the start step logs start: off")
others = rig.requests(lambda r: r["path"] not in ("/app/marblecove", "/favicon.ico")
                      and not r["path"].startswith("/__rig/"), since)
rig.check(not others, f"with shared sign-in off nothing else is asked of the server "
                      f"({[r['method'] + ' ' + r['path'] for r in others]})")

if win:
    rig.close_window(win["id"])
    status = shell.wait(30)
    rig.check_eq(status, 0, "closing the last window ends the process with status 0")
    rig.check(not rig.windows(lambda w: w["pid"] == shell.pid), "no window is left")

rig.finish()
