"""tavro_open_window in the real shell: labels and the grants that follow from
them, sizes, titles, the page global of the new windows, an open label
brought to the front, and the address rules; and the gate and ready commands
from windows other than main."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cmdlib as C  # noqa: E402

rig = C.R.Rig()
shell, main = C.open_main(rig)
P = rig.panel_host


def count():
    return len(C.shell_windows(rig, shell.pid))


def wait_count(n, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if count() == n:
            return True
        time.sleep(0.2)
    return count() == n


def open_window(**args):
    return main.invoke("tavro_open_window", args, timeout=30)


# --- the default label: a window whose pages may call nothing ---
r = open_window(url=f"https://{P}/app/marblecove/game?q=game")
rig.check(C.ok(r) and r["value"] is None, f"open with no label answers null ({C.show(r)})")
g = C.ready(rig, "game")
rig.check(g is not None, "the new window loaded its page")
if g:
    rig.check_eq(g["panel_url"], rig.panel_address, "__QX_PANEL_URL there is the panel address, not the opened page")
    rig.check_eq(g["boot_lang"], None, "__QX_BOOT_LANG is not set there")
    rig.check_eq((g["w"], g["h"]), (1280, 800), "no size given: 1280 x 800")
rig.check(wait_count(2), "two windows are on screen")
w = rig.wait_window(lambda w: w.get("pid") == shell.pid and w.get("title") == "تاورو", 10)
rig.check(w is not None, "no title given: the window is titled with the Persian product word")
game = C.Driver(rig, "game")
for name in ("tts_available", "plugin:app|version", "plugin:event|listen", "tavro_window_ctl"):
    r = game.invoke(name, {})
    rig.check(C.failed_with(r, C.acl(name)), f"{name} from a tavro-game window is refused ({C.show(r)})")

# --- the label rule: "My Game #2!" is the window MyGame2 ---
r = open_window(url=f"https://{P}/app/marblecove/mine?q=mine", label="My Game #2!", width=200, height=200, title="")
rig.check(C.ok(r), f"open with label 'My Game #2!' ({C.show(r)})")
m = C.ready(rig, "mine")
rig.check(m is not None and (m["w"], m["h"]) == (480, 360), f"200 x 200 gives 480 x 360 ({m and (m['w'], m['h'])})")
rig.check(wait_count(3), "three windows")
w = rig.wait_window(lambda w: w.get("pid") == shell.pid and w.get("title") == "" and w["width"] == 480, 10)
rig.check(w is not None and (w["width"], w["height"]) == (480, 360), "the X server: 480 x 360, empty title")
# The same label again, with another address: that window comes to the front
# and keeps its page; no window is added.
r = open_window(url=f"https://{P}/app/marblecove/other?q=again", label="MyGame2")
rig.check(C.ok(r), f"open with label MyGame2 again ({C.show(r)})")
rig.check(count() == 3, "no fourth window")
mine = C.Driver(rig, "mine")
r = mine.js("return location.href")
rig.check(C.ok(r) and r["value"].endswith("/app/marblecove/mine?q=mine"), f"the window kept its page ({C.show(r)})")
rig.check(not rig.results(lambda r: r["body"].get("step") == "again-ready"), "the other address was not loaded")
active = rig.xprop("-root", "_NET_ACTIVE_WINDOW")
rig.check(w is not None and hex(w["id"]) in active, f"MyGame2 is the active window ({active.strip()})")

# --- labels that the grants name: the same rights as main ---
drivers = {}
for label, queue in (("tavro-battle-x", "battle"), ("private-y", "priv")):
    r = open_window(url=f"https://{P}/app/marblecove/{queue}?q={queue}", label=label, title=label)
    rig.check(C.ok(r), f"open with label {label} ({C.show(r)})")
    rig.check(C.ready(rig, queue) is not None, f"the {label} window loaded")
    d = drivers[queue] = C.Driver(rig, queue)
    for name in ("tts_available", "plugin:app|version"):
        r = d.invoke(name)
        rig.check(C.ok(r), f"{name} from {label} is allowed ({C.show(r)})")
    # Not main: the gate and ready commands refuse it.
    r = d.invoke("tavro_gate_open")
    rig.check(C.failed_with(r, "gate: not the application's own page"), f"gate from {label} ({C.show(r)})")
    r = d.invoke("tavro_app_ready")
    rig.check(C.failed_with(r, "ready: not the application's own page"), f"ready from {label} ({C.show(r)})")
rig.check(wait_count(5), "five windows")
# A granted window closes itself.
drivers["priv"].invoke("tavro_window_ctl", {"op": "close"}, wait=False)
rig.check(wait_count(4), "the private-y window closed itself")

# --- label main: the main window comes to the front, nothing is opened ---
r = open_window(url=f"https://{P}/app/marblecove/x?q=notmain", label="main")
rig.check(C.ok(r), f"open with label main ({C.show(r)})")
rig.check(count() == 4, "no window was added")
mw = [x for x in C.shell_windows(rig, shell.pid) if x["title"] == "Marble Cove"]
active = rig.xprop("-root", "_NET_ACTIVE_WINDOW")
rig.check(len(mw) == 1 and hex(mw[0]["id"]) in active, f"the main window is active ({active.strip()})")
r = main.js("return location.href")
rig.check(C.ok(r) and "q=notmain" not in r["value"], "main kept its page")

# --- the address rules ---
for url, want in ((f"http://{P}/app/marblecove/x", "tavro_open_window: foreign host refused"),
                  ("https://other.example/app/marblecove/x", "tavro_open_window: foreign host refused"),
                  (f"https://a.{rig.domain}/app/marblecove/x", "tavro_open_window: foreign host refused"),
                  ("not an address", "tavro_open_window: bad address")):
    r = open_window(url=url, label="refused")
    rig.check(C.failed_with(r, want), f"{url!r}: {want} ({C.show(r)})")
rig.check(count() == 4, "no window for a refused address")
r = open_window(url=f"HTTPS://{P.upper()}:8443/app/marblecove/port?q=port", label="port")
rig.check(C.ok(r), f"the panel host on another port, in capitals, is accepted ({C.show(r)})")
p = C.ready(rig, "port")
rig.check(p is not None and p["href"].startswith(f"https://{P}:8443/"), f"it loaded from port 8443 ({p and p['href']})")
r = main.invoke("tavro_open_window", {"label": "x"})
rig.check(r is not None and r["ok"] is False and "url" in r["error"] and "tavro_open_window" in r["error"],
          f"no url: the decoding error ({C.show(r)})")
r = main.invoke("tavro_open_window", {"url": f"https://{P}/app/marblecove/y", "width": "big"})
rig.check(r is not None and r["ok"] is False and "width" in r["error"], f"width as a text ({C.show(r)})")

# --- main is never built again: once it has closed, its label is refused ---
before = count()
main.invoke("tavro_window_ctl", {"op": "close"}, wait=False)
rig.check(wait_count(before - 1), "the main window closed; the other windows stay")
for label in ("main", "ma.in"):
    r = drivers["battle"].invoke("tavro_open_window", {"url": f"https://{P}/app/marblecove?q=again-main",
                                                        "label": label}, timeout=30)
    rig.check(C.failed_with(r, "tavro_open_window: the main window is not opened again"),
              f"label {label!r} after main has closed ({C.show(r)})")
rig.check(count() == before - 1, "no window was built")
rig.check(not rig.results(lambda r: r["body"].get("step") == "again-main-ready"), "no page loaded for it")

rig.finish()
