"""Shared pieces of the fault scenarios: the command driver page (from the
command scenarios), the shared record in the world's keyring, the sign-in
directory and the keyring daemon's process.

    import faultlib as F
    rig = F.R.Rig()
    F.C.serve_driver(rig)
    shell = F.start_signin_shell(rig)
    main = F.C.Driver(rig, "main")
"""

import os
import signal
import subprocess
import sys
import time

_here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_here, "..", "commands"))
import cmdlib as C  # noqa: E402,F401  (the driver page and its Python side)

R = C.R

SIGNIN_DIR = R.SIGNIN_DIR
LOCK = R.SIGNIN_LOCK
MARKER = R.SIGNIN_MARKER
# A valid refresh token (32 token characters) that no other text of the world holds.
TOKEN = "rtFAULTS" + "k7Q" * 8

# The keyring may be cut off or killed here: a secret-tool run that hangs
# answers as a failed one instead of raising.


def store_record(text=None):
    text = R.signin_record_text(TOKEN, "u1", 1) if text is None else text
    return R.store_signin_record(text, "stored by a fault scenario", hang_ok=True)


def stored_record():
    """The stored secret's text, or None when there is none (or the keyring is gone)."""
    return R.signin_record(hang_ok=True)


def clear_record():
    R.clear_signin_record(hang_ok=True)


def keyring_pid():
    """The pid of the process that owns org.freedesktop.secrets on the session bus, or None."""
    try:
        r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                            "org.freedesktop.DBus.GetConnectionUnixProcessID",
                            "string:org.freedesktop.secrets"], capture_output=True, text=True, timeout=10)
    except subprocess.TimeoutExpired:
        return None
    for line in r.stdout.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0] == "uint32":
            return int(parts[1])
    return None


def kill_keyring():
    """Kills the keyring daemon (SIGKILL) and waits, up to 10 s, until its bus name has no owner.
    Gives the pid that was killed, or None when nothing owned the name."""
    pid = keyring_pid()
    if pid is not None:
        os.kill(pid, signal.SIGKILL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and keyring_pid() is not None:
            time.sleep(0.05)
    return pid


def start_signin_shell(rig, args=(), env=None, name=None):
    """A shell with shared sign-in switched on (the variable unset)."""
    e = {"TAVRO_SHARED_SIGNIN": None}
    e.update(env or {})
    return rig.start_shell(list(args), env=e, name=name)


def signin_lines(shell):
    """The shell's sign-in log lines, without their prefix."""
    return [l[len(R.SIGNIN_PREFIX):] for l in R.signin_lines(shell)]


def start_line(shell):
    """The start step's log line (without the prefix), or None."""
    for l in signin_lines(shell):
        if l.startswith("start: "):
            return l
    return None


def lock_exists():
    return os.path.lexists(LOCK)


def alive(shell):
    return shell.running()


def open_signin_panel(rig):
    """Serves the driver page, starts a shell with shared sign-in on and checks
    that its panel page loaded; gives the shell and the main window's driver."""
    C.serve_driver(rig)
    shell = start_signin_shell(rig)
    rig.check(C.ready(rig, "main", 60) is not None, "the panel page loaded")
    return shell, C.Driver(rig, "main")
