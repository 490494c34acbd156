"""Shared pieces of the fault scenarios: the command driver page (from the
command scenarios), the shared record in the world's keyring, the sign-in
directory and the keyring daemon's process.

    import faultlib as F
    rig = F.R.Rig()
    F.C.serve_driver(rig)
    shell = F.start_signin_shell(rig)
    main = F.C.Driver(rig, "main")
"""

import json
import os
import subprocess
import sys

_here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_here, "..", "commands"))
import cmdlib as C  # noqa: E402,F401  (the driver page and its Python side)

R = C.R

SERVICE_ID = os.environ.get("RIG_SERVICE_ID", "io.tavro.desktop.signin")
ATTRS = ["service", SERVICE_ID, "username", "shared", "target", "default"]
SIGNIN_DIR = os.environ.get("TAVRO_SIGNIN_DIR", "")
LOCK = os.path.join(SIGNIN_DIR, "device.lock")
MARKER = os.path.join(SIGNIN_DIR, "signed-out-at")
# A valid refresh token (32 token characters) that no other text of the world holds.
TOKEN = "rtFAULTS" + "k7Q" * 8
SIGNIN_PREFIX = "[tavro-signin] "


def record_json(token=TOKEN, user="u1", updated_at=1):
    return json.dumps({"v": 1, "user_id": user, "refresh_token": token, "updated_at": updated_at},
                      separators=(",", ":"))


def secret_tool(*args, input=None, timeout=30):
    """(status, stdout) of secret-tool against the world's keyring; status None when it hangs."""
    try:
        r = subprocess.run(["secret-tool", *args], capture_output=True, text=True, input=input,
                           timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, ""
    return r.returncode, r.stdout


def store_record(text=None):
    status, _ = secret_tool("store", "--label=stored by a fault scenario", *ATTRS,
                            input=record_json() if text is None else text)
    return status == 0


def stored_record():
    """The stored secret's text, or None when there is none (or the keyring is gone)."""
    status, out = secret_tool("lookup", *ATTRS)
    return out if status == 0 else None


def clear_record():
    secret_tool("clear", *ATTRS)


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


def start_signin_shell(rig, args=(), env=None, name=None):
    """A shell with shared sign-in switched on (the variable unset)."""
    e = {"TAVRO_SHARED_SIGNIN": None}
    e.update(env or {})
    return rig.start_shell(list(args), env=e, name=name)


def signin_lines(shell):
    """The shell's sign-in log lines, without their prefix."""
    return [l[len(SIGNIN_PREFIX):] for l in shell.stderr_lines() if l.startswith(SIGNIN_PREFIX)]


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
