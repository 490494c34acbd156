"""A download that runs out of disk space half-way: the failing piece is answered
with the system's error text and leaves neither the count nor the file changed,
a retry goes on once space is freed, and the finished installer runs. Before
that, a download whose file is removed under it: the next piece does not bring
the file back, and the install refuses.

The shell's temporary directory is a 4 MiB tmpfs of the world, two of which a
filler file takes up, so the installer (a bit over 3 MiB) does not fit until
the filler is removed."""

import base64
import errno
import hashlib
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faultlib as F  # noqa: E402

C = F.C
rig = F.R.Rig()

SMALL = os.path.join(rig.dir, "small-tmp")
FILLER = os.path.join(SMALL, "filler")
RAN = os.path.join(rig.dir, "installer.ran")
PIECE_LINES = 8192  # 64-byte lines: 512 KiB a piece
PIECES = 6
ENOSPC_TEXT = os.strerror(errno.ENOSPC)

os.makedirs(SMALL)
mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,mode=0755", "tmpfs", SMALL],
                         capture_output=True, text=True)
if not rig.check(mounted.returncode == 0, f"a 4 MiB tmpfs is mounted for TMPDIR ({mounted.stderr.strip()})"):
    rig.finish()
with open(FILLER, "wb") as f:
    f.write(b"\0" * (2 << 20))

# The installer: a script first, then padding lines after its exit.
HEADER = f'#!/bin/sh\necho ran >"{RAN}"\nexit 0\n'.encode()


def piece(i):
    return ((f"#{i:06d}").ljust(63, ".") + "\n").encode() * PIECE_LINES


PIECE_JS = """
  const line = ("#" + String(%d).padStart(6, "0")).padEnd(63, ".") + "\\n";
  return await window.__WEBSHELL__.core.invoke("tavro_update_chunk", {data: btoa(line.repeat(%d))});
"""

TOTAL = len(HEADER) + PIECES * len(piece(0))

C.serve_driver(rig)
shell = C.start(rig, env={"TMPDIR": SMALL})
rig.check(C.ready(rig, "main") is not None, "the panel page loaded")
main = C.Driver(rig, "main")

# A download file that goes away: pieces are not written to a new file.
r = main.invoke("tavro_update_begin", {"filename": "gone.deb"})
gone = os.path.join(SMALL, "tavro-update", "gone.deb")
rig.check(C.ok(r) and r["value"] == gone, f"begin of a second download ({C.show(r)})")
r = main.invoke("tavro_update_chunk", {"data": "AAAA"})
rig.check(C.ok(r) and r["value"] == 3, f"its first piece is taken ({C.show(r)})")
os.remove(gone)
r = main.invoke("tavro_update_chunk", {"data": "AAAA"})
rig.check(C.failed_with(r, os.strerror(errno.ENOENT)), f"a piece for the removed file fails ({C.show(r)})")
rig.check(not os.path.exists(gone), "the removed file is not made again")
r = main.invoke("tavro_update_install")
rig.check(C.failed_with(r, "incomplete download"), f"install refuses the removed file ({C.show(r)})")
rig.check_eq(rig.fake_log("xdg-open"), [], "nothing was opened")

r = main.invoke("tavro_update_begin", {"filename": "fill.AppImage", "total": TOTAL})
path = os.path.join(SMALL, "tavro-update", "fill.AppImage")
rig.check(C.ok(r) and r["value"] == path, f"begin answers the file in the small tmpfs ({C.show(r)})")

expected = bytearray()
r = main.invoke("tavro_update_chunk", {"data": base64.b64encode(HEADER).decode()})
expected += HEADER
rig.check(C.ok(r) and r["value"] == len(expected), f"the script piece is taken ({C.show(r)})")


def file_bytes():
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def same_file(what):
    data = file_bytes()
    rig.check(data is not None and len(data) == len(expected), f"{what}: the file holds {len(expected)} bytes "
              f"(it holds {None if data is None else len(data)})")
    rig.check(data is not None and hashlib.sha256(data).digest() == hashlib.sha256(expected).digest(),
              f"{what}: the file holds exactly the pieces that were answered")


# Pieces until the disk is full.
failed_at = None
for i in range(1, PIECES + 1):
    r = main.js(PIECE_JS % (i, PIECE_LINES), 30)
    if C.ok(r):
        expected += piece(i)
        rig.check_eq(r["value"], len(expected), f"piece {i} answers the bytes received")
        continue
    failed_at = i
    rig.check(r is not None and r.get("error") == ENOSPC_TEXT,
              f"piece {i} that does not fit answers {ENOSPC_TEXT!r} ({C.show(r)})")
    break
rig.check(failed_at is not None, "the disk fills up before the download is complete")

if failed_at is not None:
    same_file(f"after the failed piece {failed_at}")
    # The same piece again while the disk is still full: the same answer, no change.
    r = main.js(PIECE_JS % (failed_at, PIECE_LINES), 30)
    rig.check(r is not None and r.get("error") == ENOSPC_TEXT, f"a retry on a full disk fails alike ({C.show(r)})")
    same_file("after the retry on a full disk")
    r = main.invoke("tavro_update_install")
    rig.check(C.failed_with(r, "size mismatch"), f"install refuses the short download ({C.show(r)})")
    rig.check(not os.path.exists(RAN), "nothing was started")
    r = main.invoke("tts_available")
    rig.check(C.ok(r) and shell.running(), f"the shell still answers other commands ({C.show(r)})")

    os.remove(FILLER)
    for i in range(failed_at, PIECES + 1):
        r = main.js(PIECE_JS % (i, PIECE_LINES), 30)
        if C.ok(r):
            expected += piece(i)
        rig.check(C.ok(r) and r["value"] == len(expected),
                  f"with space freed, piece {i} goes on from the kept count ({C.show(r)[:200]})")
    same_file("after the download")

    r = main.invoke("tavro_update_install")
    rig.check(C.ok(r) and r["value"] == path, f"install passes its checks and starts the installer ({C.show(r)})")
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline and not os.path.exists(RAN):
        time.sleep(0.1)
    rig.check(os.path.exists(RAN), "the downloaded installer ran")
    rig.check_eq(shell.wait(30), 0, "the shell ends with status 0 after starting the installer")

for p in rig.shells:
    p.kill()
# Lazily: a web process that is still ending may hold a file in it.
subprocess.run(["umount", "-l", SMALL], capture_output=True)
rig.finish()
