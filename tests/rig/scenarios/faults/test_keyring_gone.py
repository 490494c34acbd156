"""The keyring daemon killed while a shell runs: every sign-in command that
needs the secret store answers "no-vault" (the state answers signed out),
nothing else is changed on the way (no lock file, no sign-out marker, no wipe
of the window), and the shell goes on answering its other commands."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faultlib as F  # noqa: E402

C = F.C
rig = F.R.Rig()


def marker_text():
    try:
        with open(F.MARKER) as f:
            return f.read()
    except OSError:
        return None


F.clear_record()
rig.check(F.store_record(), "a shared record is stored")
C.serve_driver(rig)
shell = F.start_signin_shell(rig)
rig.check(C.ready(rig, "main", 60) is not None, "the panel page loaded")
main = C.Driver(rig, "main")
r = main.invoke("tavro_signin_state")
rig.check(C.ok(r) and r["value"] == {"signed_in": True}, f"with the keyring up the state is signed in ({C.show(r)})")

# The daemon dies while a mint is between its two requests, holding the lock.
rig.route(rig.panel_host, "/api/sso/client-session", method="POST", delay=2,
          json={"user": {"id": "u1"}, "token": "acc", "refreshToken": F.TOKEN[::-1]})
marker_before = marker_text()
since = rig.mark()
step = main.invoke("tavro_signin_mint", {"access": "acc-0"}, wait=False)
asked = rig.wait_request({"path": "/api/sso/client-session"}, 20, since)
rig.check(asked is not None and F.lock_exists(), "the mint waits for the service under the lock")
rig.check(F.kill_keyring() is not None, "the keyring daemon owns the Secret Service name")
rig.check(F.keyring_pid() is None, "the keyring daemon is gone from the bus")
r = main.result(step, 30)
rig.check(C.failed_with(r, "no-vault"), f"the mint in flight answers no-vault ({C.show(r)})")
rig.check(not F.lock_exists(), "the mint in flight released the lock")
rig.clear_routes()
C.serve_driver(rig)

r = main.invoke("tavro_signin_state", timeout=30)
rig.check(C.ok(r) and r["value"] == {"signed_in": False}, f"the state answers signed out ({C.show(r)})")

cases = [
    ("tavro_signin_mint", {"access": "acc-1"}, "mint: no-vault"),
    ("tavro_signin_share", {"ticket": "ticket-0123456789abcdef"}, "adopt: no-vault"),
    ("tavro_signin_forget", None, "forget: no-vault"),
    ("tavro_signin_forget_here", None, "forget: no-vault"),
]
for cmd, args, line in cases:
    before = len(F.signin_lines(shell))
    r = main.invoke(cmd, args, timeout=40)
    rig.check(C.failed_with(r, "no-vault"), f"{cmd} answers no-vault ({C.show(r)})")
    rig.check(line in F.signin_lines(shell)[before:], f"{cmd} logs {line!r}")
    rig.check(not F.lock_exists(), f"{cmd} leaves no lock file")
rig.check_eq(marker_text(), marker_before, "the failed sign-outs advanced no marker")
rig.check("forget: this app clears its cookies now" not in F.signin_lines(shell),
          "the failed forget_here wiped nothing")
rig.check(rig.no_result(lambda r: r["body"].get("step") == "main-ready", 2, since),
          "the failed forget_here reloaded nothing")
mint_asked = rig.requests(lambda q: q["path"] in ("/api/sso/ticket", "/api/sso/client-session"), since)
rig.check(len(mint_asked) >= 2, "mint and share reached the service before the store failed")
rig.check(not rig.requests({"path": "/api/auth/logout"}, since), "the forgets sent no logout without a record")

# The shell still answers, and the maintenance modes see the same store.
r = main.invoke("tts_available")
rig.check(C.ok(r), f"a later speech probe is answered ({C.show(r)})")
r = main.invoke("tavro_window_ctl", {"op": "size", "width": 900, "height": 700})
rig.check(C.ok(r), f"a later window command is answered ({C.show(r)})")
r = main.invoke("tavro_signin_state")
rig.check(C.ok(r) and r["value"] == {"signed_in": False}, f"a later state call is answered ({C.show(r)})")
rig.check(shell.running(), "the shell keeps running")

status, out, _ = rig.run_shell(["--tavro-signin-state"], timeout=40)
rig.check_eq((status, out), (0, "shared sign-in: signed out\n"), "the state mode reads signed out")
status, out, err = rig.run_shell(["--tavro-signout"], timeout=40)
rig.check_eq((status, err.strip().splitlines()[-1:]), (2, ["shared sign-in: sign-out failed (no-vault)"]),
             "the sign-out mode fails with no-vault")
rig.finish()
