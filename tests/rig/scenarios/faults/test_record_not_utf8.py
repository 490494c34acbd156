"""A stored item whose secret is not valid UTF-8 (the bytes FF FE 7B 7D) holds
no record: the state reads signed out, and a sign-out, from the maintenance
mode or from the panel's forget command, removes the item and advances the
marker like for any other item without a valid record."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faultlib as F  # noqa: E402

C = F.C
R = F.R
rig = R.Rig()
BAD = b"\xff\xfe{}"


def store_bad():
    r = subprocess.run(["secret-tool", "store", "--label=not utf-8", *R.SIGNIN_ATTRS], input=BAD,
                       capture_output=True, timeout=30)
    return r.returncode == 0


def item_count():
    r = subprocess.run(["secret-tool", "search", "--all", *R.SIGNIN_ATTRS], capture_output=True, timeout=30)
    return sum(1 for line in r.stdout.splitlines() if line.startswith(b"[/"))


F.clear_record()
rig.check(store_bad(), "an item with a secret that is not UTF-8 is stored")
status, out, _ = rig.run_shell(["--tavro-signin-state"], timeout=40)
rig.check_eq((status, out), (0, "shared sign-in: signed out\n"), "the state mode reads signed out")

marker = R.signin_marker()
status, out, err = rig.run_shell(["--tavro-signout"], timeout=40)
rig.check_eq((status, out), (0, "shared sign-in: signed out (no record)\n"),
             f"the sign-out mode succeeds without a record ({err.strip()[-200:]})")
rig.check_eq(item_count(), 0, "the sign-out mode removed the item")
rig.check(R.signin_marker() > marker, "the sign-out mode advanced the marker")
rig.check(not F.lock_exists(), "the sign-out mode released the lock")

rig.check(store_bad(), "the item is stored again")
shell, main = F.open_signin_panel(rig)
r = main.invoke("tavro_signin_state")
rig.check(C.ok(r) and r["value"] == {"signed_in": False}, f"the state command reads signed out ({C.show(r)})")
marker = R.signin_marker()
since = rig.mark()
r = main.invoke("tavro_signin_forget", timeout=40)
rig.check(C.ok(r) and r["value"] is False, f"the forget command succeeds without a record ({C.show(r)})")
rig.check("forget: no record" in F.signin_lines(shell), "the forget logs that there was no record")
rig.check_eq(item_count(), 0, "the forget command removed the item")
rig.check(R.signin_marker() > marker, "the forget command advanced the marker")
rig.check(not rig.requests({"path": "/api/auth/logout"}, since), "no logout was sent without a record")
rig.finish()
