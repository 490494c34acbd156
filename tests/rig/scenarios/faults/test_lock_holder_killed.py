"""A shell killed with SIGKILL while it holds the device lock: the lock file
stays behind, every other sign-in operation of the user answers "busy" while it
is fresh and takes it over once it is more than 20 s old.

Two holders: the start step (a stored record, and a sign-in service that never
answers the refresh) and a mint command (a ticket request that never answers).
The lock's age is set with os.utime, as its holder's death would leave it."""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faultlib as F  # noqa: E402

C = F.C
rig = F.R.Rig()
C.serve_driver(rig)


def wait_for(cond, bound):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        if cond():
            return True
        time.sleep(0.05)
    return cond()


def lock_pid():
    try:
        with open(F.LOCK) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def make_fresh():
    os.utime(F.LOCK, None)


def make_stale():
    old = time.time() - 25
    os.utime(F.LOCK, (old, old))


def sigkill(shell):
    try:
        os.killpg(shell.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    return shell.wait(20)


def wait_start_line(shell, bound=30):
    wait_for(lambda: F.start_line(shell) is not None or not shell.running(), bound)
    return F.start_line(shell)


# ---- The start step dies holding the lock -------------------------------------------
F.clear_record()
rig.check(F.store_record(), "a shared record is stored")
original = F.stored_record()
rig.clear_routes()
C.serve_driver(rig)
rig.route(rig.panel_host, "/api/auth/refresh", method="POST", silent=True)
since = rig.mark()
shell1 = F.start_signin_shell(rig)
took = wait_for(lambda: F.lock_exists() and rig.requests({"path": "/api/auth/refresh"}, since), 30)
if not rig.check(took, "the start step holds the device lock while the refresh hangs"):
    print("rig: no lock file and no refresh request: does the set-up hook run the start step?", flush=True)
    shell1.kill()
else:
    rig.check_eq(lock_pid(), shell1.pid, "the lock file names its holder")
    rig.check_eq(sigkill(shell1), -signal.SIGKILL, "the holder is killed")
    rig.check(F.lock_exists(), "the killed holder's lock file stays")

    rig.clear_routes()
    C.serve_driver(rig)  # the cooperative sign-in service from here on
    make_fresh()
    shell = F.start_signin_shell(rig)
    rig.check_eq(wait_start_line(shell), "start: own sign-in (busy)", "a new shell's start step finds it busy")
    rig.check_eq(F.stored_record(), original, "the stored record is untouched")
    rig.check(C.ready(rig, "main") is not None and shell.running(), "that shell opens its window all the same")
    shell.kill()

    make_stale()
    shell = F.start_signin_shell(rig)
    rig.check_eq(wait_start_line(shell), "start: shared session \u2192 ticket hand-off",
                 "a stale lock is taken over by the next start step")
    rig.check(not F.lock_exists(), "the start step released the lock it took over")
    now = F.stored_record()
    rig.check(now is not None and now != original and F.TOKEN not in now,
              "the stored record was renewed")
    shell.kill()

# ---- A mint dies holding the lock ---------------------------------------------------------
rig.clear_routes()
C.serve_driver(rig)
F.clear_record()
if F.lock_exists():
    os.remove(F.LOCK)  # what the first part may leave when it failed
rig.route(rig.panel_host, "/api/sso/ticket", method="POST", silent=True)
shell2 = F.start_signin_shell(rig)
rig.check(C.ready(rig, "main") is not None, "a shell's panel page loaded")
main = C.Driver(rig, "main")
since = rig.mark()
main.invoke("tavro_signin_mint", {"access": "access-token-1"}, wait=False)
took = wait_for(lambda: F.lock_exists() and rig.requests({"path": "/api/sso/ticket"}, since), 20)
rig.check(took, "the mint holds the device lock while the ticket request hangs")
rig.check_eq(lock_pid(), shell2.pid, "the lock file names the minting shell")
rig.check_eq(sigkill(shell2), -signal.SIGKILL, "the minting shell is killed")
rig.check(F.lock_exists(), "the killed mint's lock file stays")

# The command-line sign-out while the lock is fresh, then once it is stale.
rig.clear_routes()
C.serve_driver(rig)
rig.check(F.store_record(), "a shared record is stored")
make_fresh()
status, out, err = rig.run_shell(["--tavro-signout"], timeout=30)
rig.check_eq((status, out, err.strip().splitlines()[-1:]),
             (2, "", ["shared sign-in: sign-out failed (busy)"]), "the sign-out mode is busy on a fresh lock")
rig.check(F.lock_exists() and lock_pid() == shell2.pid, "the busy sign-out leaves the lock alone")
rig.check(F.stored_record() is not None, "the busy sign-out removes nothing")

make_stale()
status, out, _ = rig.run_shell(["--tavro-signout"], timeout=30)
rig.check_eq((status, out), (0, "shared sign-in: signed out (record removed)\n"),
             "the sign-out mode takes a stale lock over")
rig.check(not F.lock_exists(), "the sign-out released the lock it took over")
rig.check(F.stored_record() is None, "the record is gone")

# Another shell's mint against a dead holder's lock: busy while fresh, then taken.
with open(F.LOCK, "w") as f:
    f.write(f"{shell2.pid}\n")  # the dead minting shell's lock, as it left it
make_fresh()
shell3 = F.start_signin_shell(rig)
rig.check(C.ready(rig, "main", 40) is not None, "another shell's panel page loaded")
main3 = C.Driver(rig, "main")
make_fresh()
r = main3.invoke("tavro_signin_mint", {"access": "access-token-2"}, timeout=30)
rig.check(C.failed_with(r, "busy"), f"its mint answers busy on the fresh lock ({C.show(r)})")
rig.check(F.lock_exists() and lock_pid() == shell2.pid, "the busy mint leaves the lock alone")
make_stale()
r = main3.invoke("tavro_signin_mint", {"access": "access-token-3"}, timeout=30)
rig.check(C.ok(r) and r["value"] is True, f"its mint takes the stale lock over ({C.show(r)})")
rig.check(not F.lock_exists(), "the mint released the lock it took over")
rig.check(F.stored_record() is not None, "the mint stored a record")
rig.check("mint: shared record written" in F.signin_lines(shell3), "the mint logged its success")
rig.check(shell3.running(), "that shell keeps running")

F.clear_record()
rig.finish()
