"""An ".exe" installer (here a script with a shebang, which Linux runs as well)
is started with "/S /UPDATE /R" and the shell then ends by itself. The name
comes as a Windows path with the kind in capitals.

The download file is made without execute permission and the shell adds it
only for an AppImage, so here the first install cannot start the file: the
failure is answered and the shell runs on. The scenario then sets the
permission itself and installs again, to see how the installer is run."""

import errno
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import updlib as U  # noqa: E402

C = U.C
rig = U.R.Rig()
MARKER = os.path.join(rig.dir, "installer.ran")
shell, main, path = U.start_with_download(rig, "C:\\Temp\\Setup.EXE")
rig.check_eq(path, os.path.join(U.FOLDER, "Setup.EXE"), "the download keeps the last component, in its case")

r = main.invoke("tavro_update_install")
want = "Failed to start installer: " + os.strerror(errno.EACCES)
rig.check(C.failed_with(r, want), f"a download without execute permission: {want!r} ({C.show(r)})")
time.sleep(1.5)  # longer than the exit delay: a failed start must not end the shell
r = main.invoke("tts_available")
rig.check(C.ok(r) and shell.running(), "after the failed start the shell runs on and answers")
rig.check(not os.path.exists(MARKER), "nothing ran")

if path:
    os.chmod(path, 0o755)
answer, status, from_call, from_answer = U.install_and_wait_exit(rig, main, shell)
rig.check(answer is not None and answer["ok"] and answer["value"] == path, f"install answers the path ({answer})")
rig.check_eq(U.wait_file(MARKER), "ran /S /UPDATE /R\n",
             "the installer ran with /S /UPDATE /R, with MARKER from the shell's environment")
rig.check_eq(rig.fake_log("xdg-open"), [], "nothing was handed to xdg-open")
rig.check_eq(status, 0, "the shell ended by itself with status 0")
U.check_exit_timing(rig, from_call, from_answer)
rig.finish()
