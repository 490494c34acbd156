"""The keyring daemon killed and started again under a running shell: the
shell's next secret-store calls find the new daemon (the old one's session is
gone with it), so the state reads signed in again, a mint stores its record
and a forget removes it, as in a shell started after the restart."""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faultlib as F  # noqa: E402

C = F.C
R = F.R
rig = R.Rig()


def wait_owner(pred, bound=10):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        pid = F.keyring_pid()
        if pred(pid):
            return pid
        time.sleep(0.1)
    return F.keyring_pid()


def start_keyring():
    """A new unlocked gnome-keyring on the world's bus, over the same keyrings
    (the world's HOME); its pid once it owns the Secret Service name, or None."""
    for args, stdin in ((["--daemonize", "--unlock", "--components=secrets"], "testpass"),
                        (["--start", "--components=secrets"], "")):
        with open(os.path.join(rig.dir, "keyring-restart.log"), "a") as log:
            subprocess.run(["gnome-keyring-daemon"] + args, input=stdin, text=True, stdout=log, stderr=log,
                           timeout=20)
    return wait_owner(lambda p: p is not None)


F.clear_record()
rig.check(F.store_record(), "a shared record is stored")
shell, main = F.open_signin_panel(rig)
r = main.invoke("tavro_signin_state")
rig.check(C.ok(r) and r["value"] == {"signed_in": True}, f"before the restart the state is signed in ({C.show(r)})")

old = F.kill_keyring()
rig.check(old is not None, "the keyring daemon owns the Secret Service name")
new = None
try:
    if old is not None:
        rig.check(F.keyring_pid() is None, "the old daemon is gone from the bus")
        new = start_keyring()
    rig.check(new is not None and new != old, f"a new keyring daemon answers (pid {new}, was {old})")
    rig.check(F.stored_record() is not None, "the new daemon holds the stored record")

    for i in range(3):
        r = main.invoke("tavro_signin_state", timeout=30)
        rig.check(C.ok(r) and r["value"] == {"signed_in": True},
                  f"state call {i + 1} after the restart is signed in ({C.show(r)})")

    since = rig.mark()
    r = main.invoke("tavro_signin_mint", {"access": "acc-after-restart"}, timeout=40)
    rig.check(C.ok(r) and r["value"] is True, f"a mint after the restart succeeds ({C.show(r)})")
    rig.check(rig.requests({"path": "/api/sso/client-session"}, since), "the mint asked the service")
    rec = R.signin_record(hang_ok=True)
    rig.check(rec is not None and F.TOKEN not in rec, f"the mint replaced the stored record ({rec})")
    rig.check(not F.lock_exists(), "the mint released the lock")

    marker = R.signin_marker()
    r = main.invoke("tavro_signin_forget", timeout=40)
    rig.check(C.ok(r) and r["value"] is True, f"a forget after the restart removes the record ({C.show(r)})")
    rig.check(F.stored_record() is None, "no record is left in the keyring")
    rig.check(R.signin_marker() > marker, "the sign-out marker advanced")
    rig.check(shell.running(), "the shell keeps running")
finally:
    shell.kill()
    if new is not None:
        os.kill(new, signal.SIGTERM)
rig.finish()
