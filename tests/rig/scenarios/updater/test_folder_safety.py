"""The download folder is where the shell writes a program that it is about to
run, so a "tavro-update" that somebody else could have planted or can change
is refused: a symbolic link (to a folder, or dangling), a plain file, a
directory of another user, and inside our own folder a download name that is
a symbolic link or a FIFO. Each refusal is a system error text, nothing is
written through the planted thing and no download is begun. A folder of
ours that others may write to is taken and made private."""

import errno
import os
import pwd
import shutil
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import updlib as U  # noqa: E402

C = U.C
rig = U.R.Rig()
FOLDER = U.FOLDER
OWNED = os.path.join(rig.dir, "owned")      # a folder of the test that a link points to
MISSING = os.path.join(rig.dir, "missing")  # what a dangling link points to
VICTIM = os.path.join(rig.dir, "victim")    # a file of the test that a link points to
SYSTEM_TEXTS = {os.strerror(e) for e in (errno.ELOOP, errno.ENOTDIR, errno.EPERM, errno.EACCES,
                                         errno.ENXIO, errno.EINVAL, errno.EEXIST)}

C.serve_driver(rig)
shell = U.start(rig, os.path.join(rig.dir, "installer.ran"))
rig.check(C.ready(rig, "main") is not None, "the panel page loaded in main")
main = C.Driver(rig, "main")


def clear():
    if os.path.islink(FOLDER) or os.path.isfile(FOLDER):
        os.unlink(FOLDER)
    elif os.path.isdir(FOLDER):
        shutil.rmtree(FOLDER)


def link_to_folder():
    os.makedirs(OWNED, mode=0o700, exist_ok=True)
    os.symlink(OWNED, FOLDER)
    return lambda: (os.listdir(OWNED) == [] and os.readlink(FOLDER) == OWNED, "the linked folder stays empty")


def dangling_link():
    os.symlink(MISSING, FOLDER)
    return lambda: (not os.path.lexists(MISSING) and os.readlink(FOLDER) == MISSING, "the link's target is not made")


def plain_file():
    with open(FOLDER, "wb") as f:
        f.write(b"keep")
    return lambda: (open(FOLDER, "rb").read() == b"keep", "the file keeps its bytes")


def others_folder():
    nobody = pwd.getpwnam("nobody").pw_uid
    os.mkdir(FOLDER)
    os.chmod(FOLDER, 0o777)
    os.chown(FOLDER, nobody, nobody)

    def unchanged():
        st = os.lstat(FOLDER)
        return (os.listdir(FOLDER) == [] and st.st_uid == nobody and stat.S_IMODE(st.st_mode) == 0o777,
                "the folder stays empty, nobody's and mode 0777")
    return unchanged


def name_is_link():
    os.mkdir(FOLDER, 0o700)
    with open(VICTIM, "wb") as f:
        f.write(b"keep")
    os.symlink(VICTIM, os.path.join(FOLDER, "x.AppImage"))
    return lambda: (open(VICTIM, "rb").read() == b"keep", "the file that the name links to keeps its bytes")


def name_is_fifo():
    os.mkdir(FOLDER, 0o700)
    os.mkfifo(os.path.join(FOLDER, "x.AppImage"))
    return lambda: (stat.S_ISFIFO(os.lstat(os.path.join(FOLDER, "x.AppImage")).st_mode), "the FIFO is left as it was")


CASES = [
    ("tavro-update is a symbolic link to a folder", link_to_folder),
    ("tavro-update is a dangling symbolic link", dangling_link),
    ("tavro-update is a plain file", plain_file),
    ("tavro-update is a directory of user nobody, mode 0777", others_folder),
    ("the download name is a symbolic link to a file", name_is_link),
    ("the download name is a FIFO", name_is_fifo),
]
for what, plant in CASES:
    clear()
    try:
        unchanged = plant()
    except (OSError, KeyError) as e:  # chown needs root in the world
        print(f"rig: skipped {what!r}: cannot plant it ({e})", flush=True)
        continue
    r = main.invoke("tavro_update_begin", {"filename": "x.AppImage", "total": len(U.INSTALLER)}, timeout=15)
    rig.check(r is not None and r["ok"] is False and r["error"] in SYSTEM_TEXTS,
              f"{what}: begin is refused with a system error text ({C.show(r)})")
    ok, says = unchanged()
    rig.check(ok, f"{what}: {says}")
    # No download was begun, so there is nothing a piece could be written to.
    r = main.invoke("tavro_update_chunk", {"data": "AAAA"})
    rig.check(C.failed_with(r, "no download in progress"), f"{what}: a piece has nowhere to go ({C.show(r)})")
rig.check(not os.path.exists(os.path.join(rig.dir, "installer.ran")), "nothing ran")

# A folder of ours that others may write to: used, and made private first.
clear()
os.mkdir(FOLDER)
os.chmod(FOLDER, 0o777)
r = main.invoke("tavro_update_begin", {"filename": "x.AppImage", "total": 3})
rig.check(C.ok(r) and r["value"] == os.path.join(FOLDER, "x.AppImage"), f"our own folder is used ({C.show(r)})")
mode = stat.S_IMODE(os.lstat(FOLDER).st_mode)
rig.check(not mode & 0o077, f"the folder is then closed to group and others (mode {mode:o})")
r = main.invoke("tavro_update_chunk", {"data": "AAEC"})
rig.check(C.ok(r) and r["value"] == 3, f"a piece goes into it ({C.show(r)})")
with open(os.path.join(FOLDER, "x.AppImage"), "rb") as f:
    rig.check_eq(f.read(), b"\x00\x01\x02", "the download file holds the piece")

rig.finish()
