"""tavro_window_ctl on the real main window, seen by the page (innerWidth and
innerHeight) and by the X server (geometry, _NET_WM_STATE, frame), with
openbox managing the 1920 x 1080 screen."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cmdlib as C  # noqa: E402

SCREEN_W, SCREEN_H = 1920, 1080

rig = C.R.Rig()
shell, main = C.open_main(rig)

# The page waits, bounded, until its viewport has stopped changing, and
# answers [innerWidth, innerHeight].
SETTLE = """
  var last = [innerWidth, innerHeight], since = Date.now(), start = Date.now();
  while (Date.now() - start < 5000) {
    await new Promise(function (r) { setTimeout(r, 50); });
    var now = [innerWidth, innerHeight];
    if (now[0] !== last[0] || now[1] !== last[1]) { last = now; since = Date.now(); }
    else if (Date.now() - since >= 400 && (%(want)s)) break;
  }
  return [innerWidth, innerHeight];
"""


def settle(want_w=None, want_h=None):
    cond = "true" if want_w is None else f"innerWidth === {want_w} && innerHeight === {want_h}"
    r = main.js(SETTLE % {"want": cond}, timeout=20)
    return tuple(r["value"]) if C.ok(r) else None


def x_main(pred=lambda w: True, timeout=10):
    """The main window as the X server reports it, once pred holds (bounded), else as it is."""
    deadline = time.monotonic() + timeout
    w = None
    while time.monotonic() < deadline:
        ws = C.shell_windows(rig, shell.pid)
        w = ws[0] if ws else None
        if w is not None and pred(w):
            return w
        time.sleep(0.2)
    return w


def ctl(op, **size):
    args = {"op": op}
    args.update(size)
    return main.invoke("tavro_window_ctl", args)


w = x_main(lambda w: w["maximized"])
rig.check(w is not None and w["maximized"], "the main window starts maximised")

# --- size: defaults, minimum, maximum, exact bounds ---
r = ctl("size")
rig.check(C.ok(r) and r["value"] is None, f"size without width and height answers null ({C.show(r)})")
rig.check_eq(settle(1280, 800), (1280, 800), "size without arguments: the page sees 1280 x 800")
w = x_main(lambda w: (w["width"], w["height"]) == (1280, 800) and not w["maximized"])
rig.check(w is not None and (w["width"], w["height"]) == (1280, 800) and not w["maximized"],
          f"the X server: 1280 x 800 and no longer maximised ({w and (w['width'], w['height'], w['state'])})")


def check_centred(w, what):
    # The frame adds a title bar and borders, so the client area sits a few
    # pixels right of and below the exact centre of the screen.
    cx, cy = w["x"] + w["width"] / 2, w["y"] + w["height"] / 2
    rig.check(abs(cx - SCREEN_W / 2) <= 16 and abs(cy - SCREEN_H / 2) <= 40,
              f"{what}: the window is centred (client centre at {cx}, {cy})")


if w:
    check_centred(w, "size from maximised")

# The main window keeps its minimum of 480 x 360, so sizes below it end there.
for (gw, gh), want in (((100, 100), (480, 360)), ((1000.0, 700.0), (1000, 700)), ((640.4, 480.6), (640, 481))):
    r = ctl("size", width=gw, height=gh)
    rig.check(C.ok(r), f"size {gw} x {gh} answers null ({C.show(r)})")
    rig.check_eq(settle(*want), want, f"size {gw} x {gh}: the page sees {want}")
    w = x_main(lambda w: (w["width"], w["height"]) == want)
    rig.check(w is not None and (w["width"], w["height"]) == want, f"size {gw} x {gh}: the X server reports {want}")
    if w:
        check_centred(w, f"size {gw} x {gh}")

# Larger than the 1920 x 1080 screen: 10000 x 10000 is limited to the maximum
# 7680 x 4320, which GTK and openbox then give the window as asked (neither
# keeps a window within the screen), so the page and the X server report it.
for gw, gh in ((10000, 10000), (7680, 4320)):
    r = ctl("size", width=gw, height=gh)
    rig.check(C.ok(r), f"size {gw} x {gh} answers null ({C.show(r)})")
    rig.check_eq(settle(7680, 4320), (7680, 4320), f"size {gw} x {gh}: the page sees 7680 x 4320")
    w = x_main(lambda w: (w["width"], w["height"]) == (7680, 4320))
    rig.check(w is not None and (w["width"], w["height"]) == (7680, 4320), f"size {gw} x {gh}: so does the X server")

# A window without a minimum size (one of tavro_open_window, under a label
# that the grants name) goes down to the command's own minimum of 320 x 240.
r = main.invoke("tavro_open_window", {"url": f"https://{rig.panel_host}/app/marblecove/small?q=small",
                                      "label": "tavro-battle-small"})
rig.check(C.ok(r) and C.ready(rig, "small") is not None, f"a battle window opened ({C.show(r)})")
small = C.Driver(rig, "small")
for (gw, gh), want in (((100, 100), (320, 240)), ((320, 240), (320, 240)), ((None, None), (1280, 800))):
    args = {"op": "size"}
    if gw is not None:
        args.update(width=gw, height=gh)
    r = small.invoke("tavro_window_ctl", args)
    rig.check(C.ok(r), f"battle window: size {gw} x {gh} answers null ({C.show(r)})")
    r = small.js(SETTLE % {"want": f"innerWidth === {want[0]} && innerHeight === {want[1]}"}, timeout=20)
    rig.check(C.ok(r) and tuple(r["value"]) == want, f"battle window: size {gw} x {gh} gives {want} ({C.show(r)})")
small.invoke("tavro_window_ctl", {"op": "close"}, wait=False)
deadline = time.monotonic() + 15
while time.monotonic() < deadline and len(C.shell_windows(rig, shell.pid)) != 1:
    time.sleep(0.2)
rig.check(len(C.shell_windows(rig, shell.pid)) == 1, "the battle window closed itself")

# --- front ---
r = ctl("size", width=800, height=600)
settle(800, 600)
r = ctl("front")
rig.check(C.ok(r) and r["value"] is None, f"front answers null ({C.show(r)})")
active = rig.xprop("-root", "_NET_ACTIVE_WINDOW")
w = x_main()
rig.check(w is not None and hex(w["id"]) in active, f"the main window is the active one ({active.strip()})")

# --- frameless and framed ---
r = ctl("frameless")
rig.check(C.ok(r), f"frameless answers null ({C.show(r)})")
w = x_main(lambda w: not w["decorated"])
rig.check(w is not None and not w["decorated"], "frameless: the X server shows no frame")
r = ctl("framed")
rig.check(C.ok(r), f"framed answers null ({C.show(r)})")
w = x_main(lambda w: w["decorated"])
rig.check(w is not None and w["decorated"], "framed: the frame is back")

# --- maximize, then size leaves it ---
r = ctl("maximize")
rig.check(C.ok(r), f"maximize answers null ({C.show(r)})")
w = x_main(lambda w: w["maximized"])
rig.check(w is not None and w["maximized"], "maximize: _NET_WM_STATE holds both MAXIMIZED atoms")
page = settle()
rig.check(page is not None and page[0] > 1800, f"maximised: the page is about screen wide ({page})")
r = ctl("size", width=900, height=500)
rig.check_eq(settle(900, 500), (900, 500), "size after maximize restores and sizes")
w = x_main(lambda w: not w["maximized"])
rig.check(w is not None and not w["maximized"], "size left the maximised state")

# --- fullscreen, then size leaves it ---
r = ctl("fullscreen")
rig.check(C.ok(r), f"fullscreen answers null ({C.show(r)})")
w = x_main(lambda w: w["fullscreen"])
rig.check(w is not None and w["fullscreen"], "fullscreen: _NET_WM_STATE_FULLSCREEN")
rig.check_eq(settle(SCREEN_W, SCREEN_H), (SCREEN_W, SCREEN_H), "fullscreen: the page fills the screen")
r = ctl("size")
rig.check_eq(settle(1280, 800), (1280, 800), "size after fullscreen")
w = x_main(lambda w: not w["fullscreen"])
rig.check(w is not None and not w["fullscreen"], "size left full screen")

# --- unknown ops ---
for op in ("Size", "FRONT", "minimize", "unmaximize", "", "close "):
    r = ctl(op)
    rig.check(C.failed_with(r, "tavro_window_ctl: unknown op"), f"op {op!r} is unknown ({C.show(r)})")
rig.check(len(C.shell_windows(rig, shell.pid)) == 1, "the window is still open")

# --- close: the last window closes and the shell ends with 0 ---
main.invoke("tavro_window_ctl", {"op": "close"}, wait=False)
rig.check(rig.wait_no_window(lambda w: w.get("pid") == shell.pid, 15), "close: the window is gone")
rig.check_eq(shell.wait(20), 0, "the shell ended with status 0 after its last window closed")

rig.finish()
