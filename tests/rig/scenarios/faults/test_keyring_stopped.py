"""The keyring daemon stopped (SIGSTOP: it holds its bus name but answers
nothing): the maintenance modes end well inside the device lock's 20 s age,
because each secret-store call gives up after a few seconds and answers the
store's error, instead of waiting out D-Bus's 25 s default per call. The state
mode then reads signed out, the sign-out mode fails with no-vault and leaves
the lock, the record and the marker as they were; once the daemon goes on,
the record reads again."""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faultlib as F  # noqa: E402

R = F.R
rig = R.Rig()
# Far above the store's own bound of a few seconds per call, below the lock's age.
BOUND = 15

F.clear_record()
rig.check(F.store_record(), "a shared record is stored")
record = F.stored_record()
pid = F.keyring_pid()
rig.check(pid is not None, "the keyring daemon owns the Secret Service name")
marker = R.signin_marker()


def timed(args):
    t0 = time.monotonic()
    status, out, err = rig.run_shell(args, timeout=90)
    return status, out, err, time.monotonic() - t0


if pid is not None:
    os.kill(pid, signal.SIGSTOP)
    try:
        status, out, _, took = timed(["--tavro-signin-state"])
        print(f"--tavro-signin-state took {took:.1f} s")
        rig.check_eq((status, out), (0, "shared sign-in: signed out\n"), "the state mode reads signed out")
        rig.check(took < BOUND, f"the state mode ends within {BOUND} s ({took:.1f} s)")

        status, _, err, took = timed(["--tavro-signout"])
        print(f"--tavro-signout took {took:.1f} s")
        rig.check_eq((status, err.strip().splitlines()[-1:]), (2, ["shared sign-in: sign-out failed (no-vault)"]),
                     "the sign-out mode fails with no-vault")
        rig.check(took < BOUND, f"the sign-out mode ends within {BOUND} s ({took:.1f} s)")
        rig.check(not F.lock_exists(), "the sign-out released the lock")
        rig.check_eq(R.signin_marker(), marker, "the failed sign-out advanced no marker")
    finally:
        os.kill(pid, signal.SIGCONT)

rig.check_eq(F.stored_record(), record, "the record is kept")
status, out, _ = rig.run_shell(["--tavro-signin-state"], timeout=40)
rig.check_eq((status, out), (0, "shared sign-in: signed in\n"), "with the daemon going again the state reads signed in")
rig.finish()
