"""The sign-in directory on a disk that is full: the lock can still be taken
(its file needs no space), a sign-out still removes the record, and the
sign-out marker keeps its old stamp whole rather than being half-written; no
temporary file is left. Once space is freed, the marker advances again."""

import errno
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faultlib as F  # noqa: E402

C = F.C
rig = F.R.Rig()

SMALL = os.path.join(rig.dir, "signin-small")
DIR = os.path.join(SMALL, "signin")
MARKER = os.path.join(DIR, "signed-out-at")
LOCK = os.path.join(DIR, "device.lock")
FILLER = os.path.join(SMALL, "filler")
ENV = {"TAVRO_SIGNIN_DIR": DIR}

os.makedirs(SMALL)
mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,mode=0755", "tmpfs", SMALL],
                         capture_output=True, text=True)
if not rig.check(mounted.returncode == 0, f"a small tmpfs is mounted for the sign-in directory "
                 f"({mounted.stderr.strip()})"):
    rig.finish()


def marker():
    try:
        with open(MARKER, "rb") as f:
            return f.read()
    except OSError:
        return None


def leftovers():
    return sorted(n for n in os.listdir(DIR) if n not in ("signed-out-at",)) if os.path.isdir(DIR) else []


def fill():
    """Fills the tmpfs to the last byte."""
    fd = os.open(FILLER, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    try:
        while True:
            os.write(fd, b"\0" * 4096)
    except OSError as e:
        return e.errno == errno.ENOSPC
    finally:
        os.close(fd)


def signout():
    status, out, err = rig.run_shell(["--tavro-signout"], env=ENV, timeout=30)
    return status, out


F.clear_record()
rig.check(F.store_record(), "a shared record is stored")
rig.check_eq(signout(), (0, "shared sign-in: signed out (record removed)\n"), "a sign-out with space")
first = marker()
rig.check(first is not None and first.strip().isdigit(), f"it wrote a marker ({first!r})")

rig.check(fill(), "the disk is full")
rig.check(F.store_record(), "a shared record is stored again")
rig.check_eq(signout(), (0, "shared sign-in: signed out (record removed)\n"),
             "a sign-out on the full disk still succeeds")
rig.check(F.stored_record() is None, "and removed the record")
rig.check_eq(marker(), first, "the marker keeps its old stamp, whole")
rig.check_eq(leftovers(), [], "no lock or temporary file is left")

# A shell whose sign-in directory is full: mint and forget still work.
C.serve_driver(rig)
shell = F.start_signin_shell(rig, env=ENV)
rig.check(C.ready(rig, "main", 60) is not None, "the panel page loaded")
main = C.Driver(rig, "main")
r = main.invoke("tavro_signin_mint", {"access": "acc-1"}, timeout=30)
rig.check(C.ok(r) and r["value"] is True, f"a mint on the full disk stores the record ({C.show(r)})")
r = main.invoke("tavro_signin_forget", timeout=30)
rig.check(C.ok(r) and r["value"] is True, f"a forget on the full disk removes it ({C.show(r)})")
rig.check_eq(marker(), first, "the marker still holds its old stamp")
rig.check_eq(leftovers(), [], "still no lock or temporary file")
r = main.invoke("tavro_signin_state")
rig.check(C.ok(r) and r["value"] == {"signed_in": False} and shell.running(),
          f"the shell keeps answering ({C.show(r)})")

os.remove(FILLER)
rig.check_eq(signout(), (0, "shared sign-in: signed out (no record)\n"), "a sign-out once space is freed")
later = marker()
rig.check(later is not None and later.strip().isdigit() and int(later) > int(first),
          f"the marker advances again ({first!r} -> {later!r})")

for p in rig.shells:
    p.kill()
subprocess.run(["umount", "-l", SMALL], capture_output=True)
rig.finish()
