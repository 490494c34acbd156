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
C.serve_driver(rig)
shell = C.start(rig)
rig.check(C.ready(rig, "main") is not None, "the panel page loaded in main")
main = C.Driver(rig, "main")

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
if w:
    # Centred on the monitor: the frame adds a title bar and borders, so the
    # client area sits a few pixels right of and below the exact centre.
    cx, cy = w["x"] + w["width"] / 2, w["y"] + w["height"] / 2
    rig.check(abs(cx - SCREEN_W / 2) <= 16 and abs(cy - SCREEN_H / 2) <= 40,
              f"the window is centred (client centre at {cx}, {cy})")

for (gw, gh), want in (((100, 100), (320, 240)), ((320, 240), (320, 240)), ((1000.0, 700.0), (1000, 700))):
    r = ctl("size", width=gw, height=gh)
    rig.check(C.ok(r), f"size {gw} x {gh} answers null ({C.show(r)})")
    rig.check_eq(settle(*want), want, f"size {gw} x {gh}: the page sees {want}")
    w = x_main(lambda w: (w["width"], w["height"]) == want)
    rig.check(w is not None and (w["width"], w["height"]) == want, f"size {gw} x {gh}: the X server reports {want}")

# Larger than the screen: the shell asks for 7680 x 4320 (the maximum) in
# both cases; what the window gets is then up to GTK and the window manager,
# which keep a window within the 1920 x 1080 screen. So what holds is that
# both calls succeed and give the same, screen-bounded size, larger than any
# size below the screen.
sizes = []
for gw, gh in ((10000, 10000), (7680, 4320)):
    r = ctl("size", width=gw, height=gh)
    rig.check(C.ok(r), f"size {gw} x {gh} answers null ({C.show(r)})")
    page = settle()
    w = x_main()
    sizes.append((page, w and (w["width"], w["height"])))
    print(f"size {gw} x {gh}: page {page}, X server {w and (w['width'], w['height'])}", flush=True)
rig.check(sizes[0] == sizes[1], f"10000 x 10000 is limited to the same size as 7680 x 4320 ({sizes})")
page, xs = sizes[1]
rig.check(page is not None and page[0] > 1000 and page[1] > 700, f"the large size grew the window ({page})")
rig.check(xs is not None and xs[0] <= 7680 and xs[1] <= 4320, f"never beyond the maximum ({xs})")

# --- front ---
r = ctl("size", width=800, height=600)
settle(800, 600)
r = ctl("front")
rig.check(C.ok(r) and r["value"] is None, f"front answers null ({C.show(r)})")
active = rig._xprop("-root", "_NET_ACTIVE_WINDOW")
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
