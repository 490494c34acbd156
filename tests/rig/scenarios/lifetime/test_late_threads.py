"""Threads that outlive the event loop do not take the shell down with them.
With exit() held back by a preloaded fixture, the process is still there when
(1) the updater's exit thread asks for its exit after the last window has
closed, and (2) the sign-out watcher makes its next check; both shells end
with status 0."""

import base64
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "commands"))
import cmdlib as C  # noqa: E402

R = C.R
rig = R.Rig()
shim = os.environ.get("RIG_SLOW_EXIT", "")
rig.check(os.path.exists(shim), f"the slow-exit fixture is built ({shim!r})")


def slowed(ms):
    # A sanitized shell would refuse a library preloaded ahead of its runtime.
    asan = ":".join(filter(None, (os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0")))
    return {"LD_PRELOAD": shim, "RIG_SLOW_EXIT_MS": str(ms), "ASAN_OPTIONS": asan}


def close_main(driver):
    # The window goes away before the call can answer, so nothing is awaited.
    driver.invoke("tavro_window_ctl", {"op": "close"}, wait=False)


C.serve_driver(rig)

# (1) The install's exit thread waits 0.9 s; the window closes at once, and
# exit() is held for 2.5 s, so the thread's request finds the loop ended.
shell = C.start(rig, env=slowed(2500))
rig.check(C.ready(rig, "main") is not None, "the panel page loaded in main")
main = C.Driver(rig, "main")
data = b"not really a package\n"
r = main.invoke("tavro_update_begin", {"filename": "late.deb", "total": len(data)})
rig.check(C.ok(r), f"begin ({C.show(r)})")
r = main.invoke("tavro_update_chunk", {"data": base64.b64encode(data).decode()})
rig.check(C.ok(r), f"chunk ({C.show(r)})")
r = main.invoke("tavro_update_install")
rig.check(C.ok(r), f"install ({C.show(r)})")
close_main(main)
rig.check_eq(shell.wait(30), 0, "the shell whose exit thread came late ends with status 0")
rig.check("pure virtual" not in shell.stderr_text(), "no call into a destroyed application")

# (2) The watcher (shared sign-in on) checks every 1.5 s; exit() is held
# longer than that after the window has closed.
rig.clear_routes()
C.serve_driver(rig)
main2 = C.Driver(rig, "main")
since = rig.mark()
shell = rig.start_shell(env=slowed(3500), name="watched")
r = rig.wait_result(lambda r: r["body"].get("step") == "main-ready", 60, since)
rig.check(r is not None, "the panel page loaded in the watched shell")
close_main(main2)
rig.check_eq(shell.wait(30), 0, "the shell whose watcher checked after the loop ends with status 0")
rig.finish()
