"""Shared sign-in switched off: the start step only logs, the commands answer
false without touching the keyring, the lock or the service, forget_here still
wipes and reloads its window, and no sign-out watcher runs."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import signinlib as S  # noqa: E402

rig = S.R.Rig()
S.serve_driver(rig)
record = S.store_record()
start = rig.url(path="/app/marblecove?q=a")

shell = rig.start_shell([start], env={"TAVRO_SHARED_SIGNIN": " 0"})
r = S.ready(rig, "a")
rig.check(r is not None and r["href"] == start, f"the main window opens the start address ({S.show(r)})")
rig.check(S.wait_line(rig, shell, S.PREFIX + "start: off"), "the start step logs start: off")
rig.check(not os.path.exists(S.LOCK), "no lock file was made")

page = S.Driver(rig, "a")
r = page.js('document.cookie = "kept=1; path=/; max-age=3600"; return document.cookie')
rig.check(S.ok(r) and "kept=1" in r["value"], f"the page has a cookie ({S.show(r)})")

r = page.invoke("tavro_signin_state")
rig.check(S.ok(r) and r["value"] == {"signed_in": False}, f"state answers signed_in false ({S.show(r)})")
for cmd, args in (("tavro_signin_mint", {"access": "access-token"}),
                  ("tavro_signin_share", {"ticket": "ticket-0123456789abcdef"}),
                  ("tavro_signin_forget", None)):
    r = page.invoke(cmd, args)
    rig.check(S.ok(r) and r["value"] is False, f"{cmd} answers false ({S.show(r)})")
r = page.invoke("tavro_signin_mint", {})
rig.check(r is not None and r["ok"] is False and "access" in r["error"],
          f"mint without its argument is still the argument error ({S.show(r)})")

rig.check(S.marker() == 0, "no sign-out marker was written")
rig.check(not os.path.exists(S.LOCK), "still no lock file")
rig.check(S.stored() is not None and S.stored()["refresh_token"] == S.TOKEN, "the stored record is untouched")
rig.check(not rig.requests(lambda q: q["path"].startswith("/api/")), "no request reached the sign-in service")
rig.check_eq(S.signin_lines(shell), [S.PREFIX + "start: off"], "mint, share and forget log nothing")

# forget_here: answered false, but the window is wiped and sent to the panel address.
since = rig.mark()
page.invoke("tavro_signin_forget_here", wait=False)
r = S.ready(rig, "main", since)
S.retire(rig, "a")  # the reloaded page must not run the step again
rig.check(r is not None and r["href"] == rig.panel_address,
          f"forget_here loads the panel address, not the start address ({S.show(r)})")
rig.check(S.wait_line(rig, shell, S.PREFIX + "forget: this app clears its cookies now"),
          "forget_here logs its line with the switch off too")
main = S.Driver(rig, "main")
r = main.js("return document.cookie")
rig.check(S.ok(r) and r["value"] == "", f"the window's cookies are gone ({S.show(r)})")
rig.check(S.marker() == 0 and S.stored() is not None, "forget_here did not sign out with the switch off")

# No watcher: a sign-out made elsewhere changes nothing here.
status, _, _ = rig.run_shell(["--tavro-signout"])
rig.check_eq(status, 0, "a sign-out elsewhere")
rig.check(S.marker() > 0, "the marker was advanced")
since = rig.mark()
time.sleep(4)  # more than two watcher periods
rig.check(S.ELSEWHERE not in S.signin_lines(shell), "no sign-out watcher reacted")
rig.check(not S.page_loads(rig, "/app/marblecove", since), "the window was not reloaded")

wins = [w for w in rig.windows() if w["pid"] == shell.pid and w["mapped"]]
if wins:
    rig.close_window(wins[0]["id"])
rig.check_eq(shell.wait(30), 0, "the shell ends with status 0 when its window closes")
rig.finish()
