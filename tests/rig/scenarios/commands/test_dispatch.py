"""The dispatcher and the grant check in the real engine: which windows, origins
and frames may call, exact command names, argument decoding, and the names
that are granted but not handled."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cmdlib as C  # noqa: E402

rig = C.R.Rig()
C.serve_driver(rig)
# The panel page with a cross-origin frame inside it.
frame_page = C.DRIVER_HTML.replace(
    "<body>driver", '<body>driver<iframe src="https://other.example/app/marblecove/frame?q=frame"></iframe>')
rig.page(rig.panel_host, "/app/marblecove", frame_page)

shell = C.start(rig)
r = C.ready(rig, "main")
rig.check(r is not None and r["api"] == "object", "the panel page in main has the page API")
main = C.Driver(rig, "main")

# --- own and built-in commands from the panel page in main ---
r = main.invoke("tts_available")
rig.check(C.ok(r) and isinstance(r["value"], bool), f"tts_available answers a boolean ({C.show(r)})")
r = main.invoke("plugin:app|version")
rig.check(C.ok(r) and isinstance(r["value"], str) and r["value"], f"a built-in command answers ({C.show(r)})")

# --- exact names: other case, trailing blank, cut short, unknown: refused by the grants ---
for name in ("Tts_available", "TTS_AVAILABLE", "tts_available ", " tts_available", "tts_availabl",
             "tavro_window_ctl\t", "tavro_window", "no_such_command"):
    r = main.invoke(name)
    rig.check(C.failed_with(r, C.acl(name)), f"{name!r} is refused by the grants ({C.show(r)})")

# --- granted but not handled: the window shell's not-found error naming the command ---
for name in ("pexa_devtools", "pexa_private_window", "pexa_set_options"):
    r = main.invoke(name, {})
    rig.check(r is not None and r["ok"] is False and name in r["error"] and "not allowed" not in r["error"],
              f"{name} is not found, and the error names it ({C.show(r)})")

# --- argument decoding: the error names the key and the command, nothing runs ---
before = len(rig.fake_log("spd-say"))
r = main.invoke("tts_speak", {})
rig.check(r is not None and r["ok"] is False and "text" in r["error"] and "tts_speak" in r["error"],
          f"tts_speak without text ({C.show(r)})")
r = main.invoke("tts_speak", {"text": 5})
rig.check(r is not None and r["ok"] is False and "text" in r["error"] and "tts_speak" in r["error"],
          f"tts_speak with a number as text ({C.show(r)})")
r = main.invoke("tts_speak", {"text": "salam", "rate": "fast"})
rig.check(r is not None and r["ok"] is False and "rate" in r["error"] and "tts_speak" in r["error"],
          f"tts_speak with a text as rate ({C.show(r)})")
r = main.invoke("tts_speak", {"text": "salam", "lang": 7})
rig.check(r is not None and r["ok"] is False and "lang" in r["error"],
          f"tts_speak with a number as lang ({C.show(r)})")
rig.check(len(rig.fake_log("spd-say")) == before, "no speech program ran for a faulty call")
r = main.invoke("tavro_open_app_window", {"url": None})
rig.check(r is not None and r["ok"] is False and "url" in r["error"] and "tavro_open_app_window" in r["error"],
          f"a required key given as null is missing ({C.show(r)})")
r = main.invoke("tavro_update_begin", {"filename": "x.deb", "total": -1})
rig.check(r is not None and r["ok"] is False and "total" in r["error"],
          f"a negative unsigned integer is a wrong type ({C.show(r)})")
r = main.invoke("tavro_update_begin", {"filename": "x.deb", "total": 1.5})
rig.check(r is not None and r["ok"] is False and "total" in r["error"],
          f"a fractional unsigned integer is a wrong type ({C.show(r)})")
r = main.invoke("tavro_window_ctl", {"op": "close", "width": "wide"})
rig.check(r is not None and r["ok"] is False and "width" in r["error"] and "tavro_window_ctl" in r["error"],
          f"close with a text as width is a decoding error ({C.show(r)})")
r = main.invoke("tavro_window_ctl", {"op": 3})
rig.check(r is not None and r["ok"] is False and "op" in r["error"], f"op as a number ({C.show(r)})")
r = main.js("return innerWidth > 0")
rig.check(C.ok(r) and r["value"] is True, "the window is still open after the faulty close")
rig.check(len(C.shell_windows(rig, shell.pid)) == 1, "the main window is still on screen")

# --- the caller guard on the panel page in main ---
for name in ("tavro_gate_open", "tavro_gate_show", "tavro_app_ready"):
    r = main.invoke(name)
    rig.check(C.ok(r) and r["value"] is None, f"{name} from main on the panel page answers null ({C.show(r)})")

# Shared sign-in is switched off in these scenarios: the state command reaches
# its body and answers so.
r = main.invoke("tavro_signin_state")
rig.check(C.ok(r) and r["value"] == {"signed_in": False}, f"tavro_signin_state is dispatched ({C.show(r)})")

# --- a cross-origin frame inside the panel page ---
r = C.ready(rig, "frame")
rig.check(r is not None and r["top"] is False and r["api"] == "object", "the frame loaded and has the page API")
frame = C.Driver(rig, "frame")
for name in ("tts_available", "plugin:app|version", "tavro_app_ready"):
    r = frame.invoke(name)
    rig.check(C.failed_with(r, C.acl(name)), f"{name} from the other.example frame is refused ({C.show(r)})")

# --- the main window on other origins: a sub-domain allowed; bare domain, http, port 8443 refused ---
hops = [
    ("sub", f"https://a.{rig.domain}/app/marblecove/x?q=sub", True),
    ("deep", f"https://deep.sub.{rig.domain}/app/marblecove/x?q=deep", True),
    ("bare", f"https://{rig.domain}/app/marblecove/x?q=bare", False),
    ("http", f"http://{rig.panel_host}/app/marblecove/x?q=http", False),
    ("port", f"https://{rig.panel_host}:8443/app/marblecove/x?q=port", False),
    ("second", f"https://{rig.second_host}/app/marblecove/x?q=second", True),
]
driver = main
for queue, address, allowed in hops:
    driver.js(f"location.href = {json.dumps(address)}; return null", wait=False)
    r = C.ready(rig, queue)
    if not rig.check(r is not None and r["api"] == "object", f"main loaded {address}"):
        break
    driver = C.Driver(rig, queue)
    for name in ("tts_available", "plugin:app|version"):
        r = driver.invoke(name)
        if allowed:
            rig.check(C.ok(r), f"{name} from {address} is allowed ({C.show(r)})")
        else:
            rig.check(C.failed_with(r, C.acl(name)), f"{name} from {address} is refused ({C.show(r)})")
    if allowed and queue == "sub":
        # Allowed by the grants, but not the application's own page.
        r = driver.invoke("tavro_gate_show")
        rig.check(C.failed_with(r, "gate: not the application's own page"), f"gate from a sub-domain ({C.show(r)})")
        r = driver.invoke("tavro_app_ready")
        rig.check(C.failed_with(r, "ready: not the application's own page"), f"ready from a sub-domain ({C.show(r)})")

rig.finish()
