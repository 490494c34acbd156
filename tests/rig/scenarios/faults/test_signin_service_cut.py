"""The sign-in service dropping its connections: closed before any answer,
closed in the middle of a body, or stalled in a body. The start step falls
back to the page's own sign-in ("offline") and keeps or renews the record as
far as it got; mint and share answer "unavailable" or "bad-reply"; no lock
file is left, nothing half-done is stored, and the shell goes on answering."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faultlib as F  # noqa: E402

C = F.C
rig = F.R.Rig()

# Faults of one answer. The cut body is a chunked one whose first chunk
# announces more than is sent before the connection is closed.
CLOSED = {"close": True}
CUT_HEADERS = {"Transfer-Encoding": "chunked", "Connection": "close", "Content-Type": "application/json"}


def cut(partial_json):
    return {"headers": CUT_HEADERS, "status": 200, "body": "400\r\n" + partial_json}


def routes(*faults):
    """The driver page plus one fault per (path, fields); the cooperative service does the rest."""
    rig.clear_routes()
    C.serve_driver(rig)
    for path, fields in faults:
        rig.route(rig.panel_host, path, method="POST", **fields)


# ---- The start step ------------------------------------------------------------------
start_cases = [
    # (what, faults, the record afterwards: "same" or "renewed")
    ("refresh closed", [("/api/auth/refresh", CLOSED)], "same"),
    ("refresh body cut", [("/api/auth/refresh", cut('{"token": "acc-9", "refreshTo'))], "same"),
    ("ticket closed", [("/api/sso/ticket", CLOSED)], "renewed"),
    ("ticket body cut", [("/api/sso/ticket", cut('{"ticket": "abcdefgh'))], "renewed"),
]
wired = True
for what, faults, after in start_cases:
    if not wired:
        break
    F.clear_record()
    F.store_record()
    original = F.stored_record()
    routes(*faults)
    since = rig.mark()
    shell = F.start_signin_shell(rig)
    page = rig.wait_result(lambda r: r["body"].get("step") == "main-ready", 60, since)
    line = F.start_line(shell)
    if line is None and page is not None:
        wired = False
        rig.check(False, "the start step logs its line before the main window opens "
                  "(missing: the start step in the set-up hook)")
        shell.kill()
        break
    rig.check_eq(line, "start: own sign-in (offline)", f"{what}: the start step falls back to the own sign-in")
    rig.check(page is not None and page["body"]["href"] == rig.panel_address,
              f"{what}: the main window opens the start address")
    rig.check(not F.lock_exists(), f"{what}: no lock file is left")
    now = F.stored_record()
    if after == "same":
        rig.check_eq(now, original, f"{what}: the stored record is unchanged")
    else:
        rig.check(now is not None and now != original and F.TOKEN not in now,
                  f"{what}: the renewed record is kept")
    rig.check(shell.running(), f"{what}: the shell keeps running")
    shell.kill()

# ---- mint and share ------------------------------------------------------------------
F.clear_record()
routes()
shell = F.start_signin_shell(rig)
rig.check(C.ready(rig, "main", 60) is not None, "the panel page loaded")
main = C.Driver(rig, "main")

MINT = ("tavro_signin_mint", {"access": "acc-1"})
SHARE = ("tavro_signin_share", {"ticket": "ticket-0123456789abcdef"})
command_cases = [
    # (what, command and args, path, fault, answer)
    ("ticket closed", MINT, "/api/sso/ticket", CLOSED, "unavailable"),
    ("ticket body cut", MINT, "/api/sso/ticket", cut('{"ticket": "abcdefghijklm'), "bad-reply"),
    ("session closed", MINT, "/api/sso/client-session", CLOSED, "unavailable"),
    ("session body cut", MINT, "/api/sso/client-session",
     cut('{"user": {"id": "u1"}, "token": "a", "refreshToken": "abc'), "bad-reply"),
    ("session closed", SHARE, "/api/sso/client-session", CLOSED, "unavailable"),
    ("session body cut", SHARE, "/api/sso/client-session", cut('{"user": {"id"'), "bad-reply"),
    # A body that never comes: the body's own deadline ends the wait.
    ("session body stalled", SHARE, "/api/sso/client-session",
     {"stall_body": True, "json": {"user": {"id": "u1"}}}, "bad-reply"),
]
for label, (cmd, args), path, fault, word in command_cases:
    routes((path, fault))
    what = f"{cmd}, {label}"
    lines_before = len(F.signin_lines(shell))
    r = main.invoke(cmd, args, timeout=40)
    rig.check(C.failed_with(r, word), f"{what}: answers {word!r} ({C.show(r)})")
    head = "mint: " if cmd == "tavro_signin_mint" else "adopt: "
    rig.check(head + word in F.signin_lines(shell)[lines_before:], f"{what}: logs {head + word!r}")
    rig.check(not F.lock_exists(), f"{what}: no lock file is left")
    rig.check(F.stored_record() is None, f"{what}: nothing is stored")
    rig.check(shell.running(), f"{what}: the shell keeps running")

# The page goes away while its mint hangs on a silent service: the answer
# comes for a call whose page is gone, and the shell takes that in its stride.
routes(("/api/sso/ticket", {"silent": True}))
since = rig.mark()
step = main.invoke("tavro_signin_mint", {"access": "acc-1"}, wait=False)
rig.check(rig.wait_request({"path": "/api/sso/ticket"}, 20, since) is not None and F.lock_exists(),
          "a mint hangs under the lock")
before = len(F.signin_lines(shell))
main.js("location.href = " + repr(rig.panel_address + "&q=again") + "; return true;", wait=False)
rig.check(C.ready(rig, "again", 30) is not None, "the page left for another one")
again = C.Driver(rig, "again")
deadline = time.monotonic() + 20
while time.monotonic() < deadline and "mint: unavailable" not in F.signin_lines(shell)[before:]:
    time.sleep(0.1)
rig.check("mint: unavailable" in F.signin_lines(shell)[before:], "the hanging mint ends at its time-out")
rig.check(not F.lock_exists(), "and releases the lock")
r = again.invoke("tts_available")
rig.check(C.ok(r) and shell.running(), f"the shell goes on answering the new page ({C.show(r)})")
main = again

# The same shell, once the service behaves again.
routes()
r = main.invoke("tavro_signin_mint", {"access": "acc-2"}, timeout=30)
rig.check(C.ok(r) and r["value"] is True, f"a later mint succeeds ({C.show(r)})")
rig.check(F.stored_record() is not None, "and stores the record")
r = main.invoke("tavro_signin_state")
rig.check(C.ok(r) and r["value"] == {"signed_in": True}, f"the state says signed in ({C.show(r)})")

F.clear_record()
rig.finish()
