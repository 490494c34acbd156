"""A ".deb" download is not run but handed to xdg-open (the rig's fake one,
found through PATH) as its one argument, and the shell then ends by itself."""

import os
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import updlib as U  # noqa: E402

rig = U.R.Rig()
shell, main, path = U.start_with_download(rig, "../../update 2.deb")
rig.check_eq(path, os.path.join(U.FOLDER, "update2.deb"), "the download is update2.deb in the download folder")
answer, status, from_call, from_answer = U.install_and_wait_exit(rig, main, shell)
rig.check(answer is not None and answer["ok"] and answer["value"] == path, f"install answers the path ({answer})")
rig.check_eq(rig.fake_log("xdg-open"), [["xdg-open", path]], "xdg-open got the path as its one argument")
rig.check(not os.path.exists(os.path.join(rig.dir, "installer.ran")), "the package itself was not run")
rig.check(path is not None and not stat.S_IMODE(os.stat(path).st_mode) & 0o111, "the package was not made executable")
rig.check_eq(status, 0, "the shell ended by itself with status 0")
U.check_exit_timing(rig, from_call, from_answer)
rig.finish()
