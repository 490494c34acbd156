"""Things other than a plain file where the sign-out marker belongs: a named
pipe, a folder, a symbolic link to an endless device. Each reads as "no
sign-out yet": the shell still starts, logs its start line and opens its page,
and the command-line sign-out still ends, within a bound, instead of waiting
forever on the thing it finds."""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faultlib as F  # noqa: E402

C = F.C
rig = F.R.Rig()
C.serve_driver(rig)


def reset():
    if os.path.isdir(F.MARKER) and not os.path.islink(F.MARKER):
        shutil.rmtree(F.MARKER)
    elif os.path.lexists(F.MARKER):
        os.remove(F.MARKER)
    if os.path.lexists(F.LOCK):
        os.remove(F.LOCK)  # a holder killed below may leave it


def plant(kind):
    os.makedirs(F.SIGNIN_DIR, exist_ok=True)
    reset()
    if kind == "named pipe":
        os.mkfifo(F.MARKER)
    elif kind == "folder":
        os.mkdir(F.MARKER)
    else:
        os.symlink("/dev/zero", F.MARKER)


for kind in ("named pipe", "folder", "link to /dev/zero"):
    F.clear_record()
    plant(kind)
    since = rig.mark()
    shell = F.start_signin_shell(rig)
    page = rig.wait_result(lambda r: r["body"].get("step") == "main-ready", 30, since)
    rig.check(page is not None, f"marker a {kind}: the shell opens its page")
    rig.check_eq(F.start_line(shell), "start: own sign-in (no-record)", f"marker a {kind}: the start step ends")
    if page is not None:
        main = C.Driver(rig, "main")
        r = main.invoke("tavro_signin_state")
        rig.check(C.ok(r), f"marker a {kind}: the shell answers ({C.show(r)})")
    shell.kill()

    status, out, err = rig.run_shell(["--tavro-signout"], timeout=20)
    rig.check_eq((status, out), (0, "shared sign-in: signed out (no record)\n"),
                 f"marker a {kind}: the command-line sign-out ends")
    if status is not None:
        rig.check(not F.lock_exists(), f"marker a {kind}: the sign-out leaves no lock file")

reset()
rig.finish()
