"""The two maintenance options against the world's keyring and sign-in service:
their one line, their stream and their exit status, and what they leave behind."""

import json
import os
import sys
import time

sys.path.insert(0, os.environ.get("RIG_SRC", os.path.join(os.path.dirname(__file__), "..", "..")))
import rig as R  # noqa: E402

rig = R.Rig()
SIGNIN_DIR = os.environ["TAVRO_SIGNIN_DIR"]
MARKER = R.SIGNIN_MARKER
LOCK = R.SIGNIN_LOCK
TOKEN = "rt-" + "Zq9" * 10  # a valid refresh token that no other text contains
STATE, SIGNOUT = "--tavro-signin-state", "--tavro-signout"


def record(token=TOKEN, user="user-1"):
    return R.signin_record_text(token, user, 1000)


def store(text):
    assert R.store_signin_record(text), "secret-tool store failed"


stored = R.signin_record
clear = R.clear_signin_record
marker = R.signin_marker


outputs = []


def mode(*args, env=None, timeout=30):
    status, out, err = rig.run_shell(list(args), env=env, timeout=timeout)
    outputs.append(out + err)
    return status, out, err


def logout_requests(since):
    return rig.requests(lambda r: r["path"] == "/api/auth/logout", since=since)


# State mode.
clear()
status, out, err = mode(STATE)
rig.check_eq((status, out), (0, "shared sign-in: signed out\n"), "state with no record")
rig.check("shared sign-in" not in err, "state writes nothing on standard error")

store(record())
status, out, _ = mode(STATE)
rig.check_eq((status, out), (0, "shared sign-in: signed in\n"), "state with a stored record")
status, out, _ = mode(STATE, env={"TAVRO_SHARED_SIGNIN": "0"})
rig.check_eq((status, out), (0, "shared sign-in: signed in\n"), "state ignores the shared sign-in switch")

# Both options, in either order: only the state is reported, nothing is signed out.
since = rig.mark()
before = marker()
for args in ((STATE, SIGNOUT), (SIGNOUT, STATE)):
    status, out, _ = mode(*args)
    rig.check_eq((status, out), (0, "shared sign-in: signed in\n"), f"both options {args}: state only")
rig.check_eq(stored(), record(), "both options: the record is kept")
rig.check_eq(marker(), before, "both options: the marker is untouched")
rig.check(not logout_requests(since), "both options: no logout call")

# Sign-out with a record: logout call, record removed, marker advanced, lock gone.
since = rig.mark()
before_ms = int(time.time() * 1000)
status, out, err = mode(SIGNOUT)
rig.check_eq((status, out), (0, "shared sign-in: signed out (record removed)\n"), "sign-out with a record")
calls = logout_requests(since)
rig.check_eq([c["body"] for c in calls], [json.dumps({"everywhere": True, "refreshToken": TOKEN},
                                                      separators=(",", ":"))],
             "sign-out sends one logout call with the stored refresh token")
rig.check_eq(stored(), None, "sign-out removes the record")
first = marker()
rig.check(first >= before_ms, f"the marker holds a current stamp ({first})")
rig.check(not os.path.exists(LOCK), "the device lock is released")
status, out, _ = mode(STATE)
rig.check_eq(out, "shared sign-in: signed out\n", "state after sign-out")

# Sign-out again: no record, nothing sent, marker still grows.
since = rig.mark()
status, out, _ = mode(SIGNOUT)
rig.check_eq((status, out), (0, "shared sign-in: signed out (no record)\n"), "sign-out without a record")
rig.check(marker() > first, "the marker advances without a record too")
rig.check(not logout_requests(since), "no logout call without a record")

# An item that holds no valid record: state says signed out; sign-out removes it.
store("{not json")
status, out, _ = mode(STATE)
rig.check_eq((status, out), (0, "shared sign-in: signed out\n"), "state with an invalid item")
since = rig.mark()
status, out, _ = mode(SIGNOUT)
rig.check_eq((status, out), (0, "shared sign-in: signed out (no record)\n"), "sign-out with an invalid item")
rig.check_eq(stored(), None, "the invalid item is removed")
rig.check(not logout_requests(since), "no logout call for an invalid item")

# The service failing does not keep the record.
store(record())
rig.route(rig.panel_host, "/api/auth/logout", status=500, body="down")
status, out, _ = mode(SIGNOUT)
rig.check_eq((status, out), (0, "shared sign-in: signed out (record removed)\n"), "sign-out with the service at 500")
rig.check_eq(stored(), None, "the record is removed although the service failed")
rig.clear_routes()

# The lock held by another shell for longer than the wait: busy after about 3 s.
store(record())
os.makedirs(SIGNIN_DIR, exist_ok=True)
with open(LOCK, "w") as f:
    f.write("1\n")
before = marker()
t0 = time.monotonic()
status, out, err = mode(SIGNOUT)
took = time.monotonic() - t0
rig.check_eq((status, out, err.splitlines()[-1:] if err else []),
             (2, "", ["shared sign-in: sign-out failed (busy)"]), "sign-out while the lock is held")
rig.check(err.endswith("shared sign-in: sign-out failed (busy)\n"), "the failure line ends with a line feed")
rig.check(took >= 3.0, f"it waited for the lock ({took:.1f} s)")
rig.check_eq(stored(), record(), "busy: the record is kept")
rig.check_eq(marker(), before, "busy: the marker is untouched")
rig.check(os.path.exists(LOCK), "busy: the other holder's lock file stays")
os.remove(LOCK)

# A sign-in directory that is a symbolic link is not used: busy, nothing changes.
real = os.path.join(rig.dir, "signin-real")
os.makedirs(real, exist_ok=True)
link = os.path.join(rig.dir, "signin-link")
os.symlink(real, link)
status, _, err = mode(SIGNOUT, env={"TAVRO_SIGNIN_DIR": link})
rig.check_eq((status, err.splitlines()[-1:]), (2, ["shared sign-in: sign-out failed (busy)"]),
             "a symlinked sign-in directory is refused")
rig.check_eq(os.listdir(real), [], "nothing is written through the link")
rig.check_eq(stored(), record(), "symlinked directory: the record is kept")

# No Secret Service reachable: signed out, and no-vault for the sign-out.
no_bus = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(rig.dir, "no-bus")}
status, out, _ = mode(STATE, env=no_bus)
rig.check_eq((status, out), (0, "shared sign-in: signed out\n"), "state without a secret store")
status, out, err = mode(SIGNOUT, env=no_bus)
rig.check_eq((status, out, err.splitlines()[-1:]), (2, "", ["shared sign-in: sign-out failed (no-vault)"]),
             "sign-out without a secret store")
rig.check_eq(stored(), record(), "no-vault: the record is kept")
rig.check(not os.path.exists(LOCK), "no-vault: the lock is released")

# No refresh token in anything the shell wrote.
rig.check(not any(TOKEN in text for text in outputs), "no refresh token in any output")
clear()
rig.finish()
