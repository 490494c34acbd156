"""The two maintenance options end with their exit status whatever their output streams are:
a pipe whose reader has gone on standard output, standard error or both loses the line, but
neither option dies of the signal for it."""

import os
import signal
import subprocess
import sys

sys.path.insert(0, os.environ.get("RIG_SRC", os.path.join(os.path.dirname(__file__), "..", "..")))
import rig as R  # noqa: E402

rig = R.Rig()
STATE, SIGNOUT = "--tavro-signin-state", "--tavro-signout"
RECORD = R.signin_record_text("rt-" + "Kp4" * 10, "user-1", 1000)


def closed_pipe():
    """The writing end of a pipe whose reading end is already closed."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    return write_end


def run(option, stdout_closed, stderr_closed):
    """The option's exit status (negative: the signal that ended it) with the chosen streams
    closed pipes and the others sent to /dev/null."""
    out = closed_pipe() if stdout_closed else subprocess.DEVNULL
    err = closed_pipe() if stderr_closed else subprocess.DEVNULL
    try:
        p = subprocess.run([rig.marblecove, option], stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                           cwd=rig.dir, timeout=40)
    finally:
        for fd in (out, err):
            if isinstance(fd, int) and fd >= 0:
                os.close(fd)
    return p.returncode


def show(status):
    return f"signal {signal.Signals(-status).name}" if status < 0 else f"status {status}"


if not rig.marblecove:
    rig.start_shell()  # skips the scenario without a built shell

STREAMS = [("standard output", True, False), ("standard error", False, True), ("both streams", True, True)]

# State: signed out and signed in, the line lost on every stream.
for stored in (False, True):
    if stored:
        rig.check(R.store_signin_record(RECORD), "a record is stored")
    else:
        R.clear_signin_record()
    for name, out_closed, err_closed in STREAMS:
        status = run(STATE, out_closed, err_closed)
        rig.check_eq(show(status), show(0), f"state ({'signed in' if stored else 'signed out'}), {name} closed")

# Sign-out that succeeds: the success line is lost, the status is 0 and the work is done.
for name, out_closed, err_closed in STREAMS:
    rig.check(R.store_signin_record(RECORD), "a record is stored")
    before = R.signin_marker()
    status = run(SIGNOUT, out_closed, err_closed)
    rig.check_eq(show(status), show(0), f"sign-out with a record, {name} closed")
    rig.check_eq(R.signin_record(), None, f"sign-out with {name} closed removes the record")
    rig.check(R.signin_marker() > before, f"sign-out with {name} closed advances the marker")

# Sign-out while another process holds the lock: the failure line is lost, the status is 2.
os.makedirs(R.SIGNIN_DIR, exist_ok=True)
rig.check(R.store_signin_record(RECORD), "a record is stored")
for name, out_closed, err_closed in STREAMS:
    with open(R.SIGNIN_LOCK, "w") as f:
        f.write("1\n")
    status = run(SIGNOUT, out_closed, err_closed)
    rig.check_eq(show(status), show(2), f"busy sign-out, {name} closed")
    rig.check_eq(R.signin_record(), RECORD, f"busy sign-out with {name} closed keeps the record")
    rig.check(os.path.exists(R.SIGNIN_LOCK), f"busy sign-out with {name} closed leaves the other lock")
    os.remove(R.SIGNIN_LOCK)

R.clear_signin_record()
rig.finish()
