"""The secret store failing between the start step's refresh and its ticket request: the
service has already rotated the refresh token, the renewed record cannot be stored, and the
step stops there. It asks for no ticket, opens the start address with its own sign-in
("no-vault") and releases the device lock.

The keyring daemon is killed while the service holds back its answer to the refresh."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faultlib as F  # noqa: E402

rig = F.R.Rig()

F.clear_record()
rig.check(F.store_record(), "a shared record is stored")
rig.route(rig.panel_host, "/api/auth/refresh", method="POST", delay=2,
          json={"token": "access-renewed", "refreshToken": F.TOKEN[::-1]})
since = rig.mark()
shell = F.start_signin_shell(rig)

asked = rig.wait_request({"path": "/api/auth/refresh"}, 30, since)
rig.check(asked is not None, "the start step asks for a refresh")
rig.check(F.kill_keyring() is not None, "the keyring daemon owns the Secret Service name")
rig.check(F.keyring_pid() is None, "the keyring daemon is gone before the refresh is answered")

deadline = time.monotonic() + 40
while time.monotonic() < deadline and F.start_line(shell) is None and shell.running():
    time.sleep(0.1)
rig.check_eq(F.start_line(shell), "start: own sign-in (no-vault)", "the step ends with its own sign-in")
rig.check_eq([r["path"] for r in rig.requests(lambda r: r["path"].startswith("/api/"), since)],
             ["/api/auth/refresh"], "no ticket is asked for after the store failed")
rig.check(not os.path.exists(F.LOCK), "the device lock is released")
rig.check(shell.running(), "the shell goes on")
shell.kill()
rig.finish()
