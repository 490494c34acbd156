"""The sign-in service answering 200 with a chunked body that never ends, sent
as fast as the shell reads it: on the refresh call of the start step and on the
client-session call of `tavro_signin_mint`. Each ends as a bad reply does
("start: own sign-in (offline)" with the record kept; "bad-reply" with nothing
stored), the transfer stops once the reply is over the size limit (the server
gets out only that and what the sockets buffer), and the shell's peak memory
stays near what it is without the fault."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faultlib as F  # noqa: E402

C = F.C
rig = F.R.Rig()

ENDLESS = {"endless_body": True, "body": '{"token": "', "headers": {"Content-Type": "application/json"}}
# What may get out beyond the 1 MiB limit: the sockets' buffers on the way.
MAX_SENT = 64 << 20
# Peak memory the fault may add (KiB): generous; unbounded reading takes a GiB.
MAX_GROWTH_KIB = 100 * 1024
# The body's own deadline: the fault must end well before it would.
BODY_DEADLINE = 8


def peak_kib(shell):
    """The shell process's peak resident memory so far (VmHWM), in KiB; None when unreadable."""
    try:
        with open(f"/proc/{shell.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def endless_stops(path, since_lines):
    """The server's records of endless bodies for `path` that stopped after the first `since_lines`."""
    try:
        with open(os.path.join(rig.dir, "endless.jsonl")) as f:
            lines = f.readlines()
    except OSError:
        return []
    return [r for r in map(json.loads, lines[since_lines:]) if r["path"] == path]


def endless_count():
    try:
        with open(os.path.join(rig.dir, "endless.jsonl")) as f:
            return len(f.readlines())
    except OSError:
        return 0


def check_stopped(what, path, since_lines, since):
    """The endless body for `path` stopped near the limit, soon after its request came."""
    stop = rig.wait_for(f"the endless body of {path} to stop", lambda: endless_stops(path, since_lines), 30)
    req = rig.requests({"path": path}, since)
    if stop is None or not req:
        rig.check(False, f"{what}: the endless body was served and stopped")
        return
    sent = stop["sent"]
    print(f"{what}: the server got {sent} bytes out", flush=True)
    rig.check(sent < MAX_SENT, f"{what}: the transfer stopped near the limit ({sent} bytes sent)")
    took = stop["time"] - req[-1]["time"]
    rig.check(took < BODY_DEADLINE, f"{what}: it ended before the body deadline ({took:.2f} s)")


def routes(*faults):
    rig.clear_routes()
    C.serve_driver(rig)
    for path, fields in faults:
        rig.route(rig.panel_host, path, method="POST", **fields)


# ---- The start step ------------------------------------------------------------------
# First without the fault, for the shell's usual peak memory.
peaks = {}
for what, faults in (("cooperative", []), ("endless refresh body", [("/api/auth/refresh", ENDLESS)])):
    F.clear_record()
    F.store_record()
    original = F.stored_record()
    routes(*faults)
    since, lines = rig.mark(), endless_count()
    shell = F.start_signin_shell(rig)
    page = rig.wait_result(lambda r: r["body"].get("step") == "main-ready", 60, since)
    rig.check(page is not None, f"{what}: the main window opens")
    peaks[what] = peak_kib(shell)
    line = F.start_line(shell)
    if faults:
        rig.check_eq(line, "start: own sign-in (offline)", f"{what}: the start step falls back to the own sign-in")
        rig.check(page is not None and page["body"]["href"] == rig.panel_address,
                  f"{what}: the main window opens the start address")
        rig.check_eq(F.stored_record(), original, f"{what}: the stored record is unchanged")
        rig.check(not F.lock_exists(), f"{what}: no lock file is left")
        check_stopped(what, "/api/auth/refresh", lines, since)
    else:
        rig.check_eq(line, "start: shared session \u2192 ticket hand-off", f"{what}: the start step hands off")
    rig.check(shell.running(), f"{what}: the shell keeps running")
    shell.kill()
base, faulty = peaks["cooperative"], peaks["endless refresh body"]
print(f"start step: peak memory {base} KiB without the fault, {faulty} KiB with it", flush=True)
rig.check(base is not None and faulty is not None and faulty - base < MAX_GROWTH_KIB,
          f"the start step's peak memory stays near its usual ({base} -> {faulty} KiB)")

# ---- mint ----------------------------------------------------------------------------
F.clear_record()
routes()
shell = F.start_signin_shell(rig)
rig.check(C.ready(rig, "main", 60) is not None, "the panel page loaded")
main = C.Driver(rig, "main")
# One cooperative mint first, so the peak before the fault counts a whole mint.
r = main.invoke("tavro_signin_mint", {"access": "acc-1"}, timeout=30)
rig.check(C.ok(r) and r["value"] is True, f"a mint against the cooperative service succeeds ({C.show(r)})")
F.clear_record()

routes(("/api/sso/client-session", ENDLESS))
before = peak_kib(shell)
since, lines = rig.mark(), endless_count()
log_before = len(F.signin_lines(shell))
r = main.invoke("tavro_signin_mint", {"access": "acc-2"}, timeout=40)
after = peak_kib(shell)
what = "tavro_signin_mint, endless client-session body"
rig.check(C.failed_with(r, "bad-reply"), f"{what}: answers 'bad-reply' ({C.show(r)})")
rig.check("mint: bad-reply" in F.signin_lines(shell)[log_before:], f"{what}: logs 'mint: bad-reply'")
rig.check(F.stored_record() is None, f"{what}: nothing is stored")
rig.check(not F.lock_exists(), f"{what}: no lock file is left")
check_stopped(what, "/api/sso/client-session", lines, since)
print(f"mint: peak memory {before} KiB before, {after} KiB after", flush=True)
rig.check(before is not None and after is not None and after - before < MAX_GROWTH_KIB,
          f"{what}: the peak memory stays near its usual ({before} -> {after} KiB)")

# The same shell goes on once the service behaves again.
routes()
r = main.invoke("tavro_signin_mint", {"access": "acc-3"}, timeout=30)
rig.check(C.ok(r) and r["value"] is True, f"a later mint succeeds ({C.show(r)})")
rig.check(F.stored_record() is not None, "and stores the record")

shell.kill()
F.clear_record()
rig.finish()
