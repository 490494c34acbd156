"""A shell that cannot start its window shell (here: no display to open) says
so on standard error in its own words and ends with status 1, with no window."""

import os
import sys

sys.path.insert(0, os.environ.get("RIG_SRC", os.path.join(os.path.dirname(__file__), "..", "..")))
import rig as R  # noqa: E402

rig = R.Rig()
for switch in ("1", "0"):
    status, _, err = rig.run_shell(env={"DISPLAY": None, "WAYLAND_DISPLAY": None, "TAVRO_SHARED_SIGNIN": switch},
                                   timeout=60)
    where = f"shared sign-in {switch}"
    rig.check_eq(status, 1, f"{where}: the start failure ends with status 1")
    lines = [line for line in err.splitlines() if line.startswith("error while running")]
    rig.check_eq(lines, ["error while running tavro desktop shell: cannot open the display"],
                 f"{where}: one line names the failure")
rig.check_eq(rig.windows(), [], "no window was opened")
rig.finish()
