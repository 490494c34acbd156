"""Two shells side by side: a sign-out in one withdraws the other's web session
(its watcher wipes it and loads its start address, once), while the one that
signed out with forget_here is not wiped a second time."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import signinlib as S  # noqa: E402

rig = S.R.Rig()
S.serve_driver(rig)
S.store_record()
start_a = rig.url(path="/app/marblecove?q=a")
start_b = rig.url(path="/app/marblecove?q=b")

shell_a = rig.start_shell([start_a], name="shell-a")
rig.check(S.wait_line(rig, shell_a, S.HANDOFF), "the first shell opens through the hand-off")
shell_b = rig.start_shell([start_b], name="shell-b")
rig.check(S.wait_line(rig, shell_b, S.HANDOFF), "the second shell too, with the renewed record")
rig.check(S.ready(rig, "a") is not None and S.ready(rig, "b") is not None, "both panel pages are up")
loads_b = rig.requests(lambda q: q["method"] == "GET" and q["query"] == "q=b")
rig.check(bool(loads_b) and S.has_cookie(loads_b[-1], "tavro_session"), "the second shell's page is signed in")

a = S.Driver(rig, "a")
since = rig.mark()
a.invoke("tavro_signin_forget_here", wait=False)

r = S.ready(rig, "main", since)
S.retire(rig, "a")  # the reloaded pages must not run the step again
rig.check(r is not None and r["href"] == rig.panel_address, "the signing-out shell loads the panel address")
rig.check(S.wait_line(rig, shell_b, S.ELSEWHERE, timeout=15), "the other shell logs the sign-out elsewhere")
r = S.ready(rig, "b", since, timeout=15)
rig.check(r is not None and r["href"] == start_b, f"the other shell loads its start address ({S.show(r)})")
reload_b = rig.requests(lambda q: q["method"] == "GET" and q["query"] == "q=b", since)
rig.check(bool(reload_b) and not any(S.has_cookie(q, "tavro_session") for q in reload_b),
          "its reload carries no session cookie: the cookies were wiped first")

later = rig.mark()
rig.check(rig.no_result(lambda x: x["body"].get("step", "").endswith("-ready"), within=4, since=later),
          "neither window is reloaded again")
rig.check_eq(S.signin_lines(shell_b).count(S.ELSEWHERE), 1, "the other shell acted once")
rig.check(S.ELSEWHERE not in S.signin_lines(shell_a), "the signing-out shell's watcher did not act")

# A second sign-out, from outside any window: the other shell acts on the new stamp too.
since = rig.mark()
status, _, _ = rig.run_shell(["--tavro-signout"])
rig.check_eq(status, 0, "a sign-out from the command line")
rig.check(S.wait_line(rig, shell_b, S.ELSEWHERE, timeout=15, count=2), "the other shell acts on the new stamp")
rig.check(S.wait_line(rig, shell_a, S.ELSEWHERE, timeout=15), "and so does the first shell")
r = S.ready(rig, "a", since, timeout=15)
rig.check(r is not None and r["href"] == start_a,
          f"the first shell goes to its own start address, not the panel address it showed ({S.show(r)})")

for shell in (shell_a, shell_b):
    for w in [w for w in rig.windows() if w["pid"] == shell.pid and w["mapped"]]:
        rig.close_window(w["id"])
    rig.check_eq(shell.wait(30), 0, f"{shell.name} ends when its window closes, watcher and all")
rig.finish()
