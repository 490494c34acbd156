"""The sign-in commands from the panel page with shared sign-in on: state, mint
and share with good and faulty service answers, forget with and without a
record, forget_here, and the same commands from a page on another host."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import signinlib as S  # noqa: E402

rig = S.R.Rig()
S.serve_driver(rig)
start = rig.url(path="/app/marblecove?q=a")
TICKET = "ticket-0123456789abcdef"

shell = rig.start_shell([start])
r = S.ready(rig, "a")
rig.check(r is not None, "the panel page is up")
rig.check(S.wait_line(rig, shell, S.PREFIX + "start: own sign-in (no-record)"), "no record at start")
page = S.Driver(rig, "a")

r = page.invoke("tavro_signin_state")
rig.check(S.ok(r) and r["value"] == {"signed_in": False}, f"state without a record ({S.show(r)})")


def service_route(path, **fields):
    return rig.route(rig.panel_host, path, method="POST", **fields)


def drop_routes(*paths):
    rig.remove_routes(lambda x: x.get("path") in paths)


# --- mint and share, good answers (the world's cooperative service) ---
since = rig.mark()
r = page.invoke("tavro_signin_mint", {"access": " padded access "})
rig.check(S.ok(r) and r["value"] is True, f"mint with a padded token ({S.show(r)})")
sent = rig.requests({"path": "/api/sso/ticket"}, since)
rig.check(len(sent) == 1 and sent[0]["headers"].get("authorization") == "Bearer  padded access ",
          "the token is sent as the page gave it")
rig.check(S.wait_line(rig, shell, S.PREFIX + "mint: shared record written"), "mint logs its line")
rec = S.stored()
rig.check(isinstance(rec, dict) and rec["user_id"] == "user-1", f"mint stored the session ({rec})")
r = page.invoke("tavro_signin_state")
rig.check(S.ok(r) and r["value"] == {"signed_in": True}, f"state with a record ({S.show(r)})")

S.clear_record()
since = rig.mark()
r = page.invoke("tavro_signin_share", {"ticket": TICKET})
rig.check(S.ok(r) and r["value"] is True, f"share with a ticket ({S.show(r)})")
sent = rig.requests({"path": "/api/sso/client-session"}, since)
rig.check(len(sent) == 1 and json.loads(sent[0]["body"]) == {"ticket": TICKET}, "share exchanged the page's ticket")
rig.check(not rig.requests({"path": "/api/sso/ticket"}, since), "share asks for no ticket")
rig.check(S.wait_line(rig, shell, S.PREFIX + "adopt: shared record written"), "share logs an adopt line")
rig.check(isinstance(S.stored(), dict), "share stored the session")

# --- blank arguments: refused before the lock and the service ---
since = rig.mark()
for cmd, key, word in (("tavro_signin_mint", "access", "bad-token"), ("tavro_signin_share", "ticket", "bad-ticket")):
    r = page.invoke(cmd, {key: " \t "})
    rig.check(S.failed_with(r, word), f"{cmd} with a blank {key} ({S.show(r)})")
    r = page.invoke(cmd, {})
    rig.check(r is not None and r["ok"] is False and key in r["error"], f"{cmd} without {key} ({S.show(r)})")
rig.check(not rig.requests(lambda q: q["path"].startswith("/api/"), since), "no request for blank arguments")
rig.check(S.wait_line(rig, shell, S.PREFIX + "mint: bad-token"), "mint logs bad-token")
rig.check(S.wait_line(rig, shell, S.PREFIX + "adopt: bad-ticket"), "share logs bad-ticket")

# --- faulty service answers ---
short_session = {"user": {"id": "user-2"}, "token": "acc", "refreshToken": "r" * 15}
cases = [
    ("ticket 401", "/api/sso/ticket", {"status": 401, "body": "no"}, "refused", ("mint",)),
    ("ticket 502", "/api/sso/ticket", {"status": 502, "body": "down"}, "unavailable", ("mint",)),
    ("ticket not JSON", "/api/sso/ticket", {"status": 200, "body": "<html>"}, "bad-reply", ("mint",)),
    ("session 401", "/api/sso/client-session", {"status": 401, "body": "no"}, "refused", ("mint", "share")),
    ("session 502", "/api/sso/client-session", {"status": 502, "body": "down"}, "unavailable", ("mint", "share")),
    ("session not JSON", "/api/sso/client-session", {"status": 200, "body": "ok"}, "bad-reply", ("mint", "share")),
    ("short refresh token", "/api/sso/client-session", {"json": short_session}, "no-vault", ("mint", "share")),
]
for name, path, fields, word, cmds in cases:
    service_route(path, **fields)
    for which in cmds:
        S.clear_record()
        if which == "mint":
            r = page.invoke("tavro_signin_mint", {"access": "access-token"})
        else:
            r = page.invoke("tavro_signin_share", {"ticket": TICKET})
        rig.check(S.failed_with(r, word), f"{which}, {name}: {word} ({S.show(r)})")
        rig.check(S.stored() is None, f"{which}, {name}: nothing stored")
    drop_routes(path)
lines = S.signin_lines(shell)
rig.check(S.PREFIX + "mint: no-vault" in lines and S.PREFIX + "adopt: unavailable" in lines,
          "the failures are logged with their words")
rig.check(not os.path.exists(S.LOCK), "no lock file is left behind")

# --- forget ---
# Its sign-out advances the marker even without a record, and this shell's own
# watcher then wipes and reloads the page like any other shell's.
S.retire(rig, "a")
since = rig.mark()
r = page.invoke("tavro_signin_forget")
rig.check(S.ok(r) and r["value"] is False, f"forget without a record ({S.show(r)})")
rig.check(S.wait_line(rig, shell, S.PREFIX + "forget: no record"), "forget logs no record")
r = S.ready(rig, "a", since, timeout=20)
rig.check(r is not None and r["href"] == start, f"this shell's watcher reloads the start address ({S.show(r)})")
rig.check(S.wait_line(rig, shell, S.ELSEWHERE), "and logs the sign-out")
page = S.Driver(rig, "a")

# forget_here with a record: true, wiped, on the panel address, and not wiped again by the watcher.
S.store_record()
page.js('document.cookie = "kept=1; path=/; max-age=3600"; return 1')
before = S.marker()
since = rig.mark()
page.invoke("tavro_signin_forget_here", wait=False)
r = S.ready(rig, "main", since)
S.retire(rig, "a")  # the reloaded page must not run the step again
rig.check(r is not None and r["href"] == rig.panel_address, f"forget_here loads the panel address ({S.show(r)})")
rig.check(S.wait_line(rig, shell, S.PREFIX + "forget: record removed"), "forget_here removed the record")
rig.check(S.wait_line(rig, shell, S.PREFIX + "forget: this app clears its cookies now"), "forget_here logs the wipe")
rig.check(S.marker() > before and S.stored() is None, "forget_here signed out everywhere")
main = S.Driver(rig, "main")
r = main.js("return document.cookie")
rig.check(S.ok(r) and r["value"] == "", f"the cookies are gone ({S.show(r)})")
rig.check(rig.no_result(lambda x: x["body"].get("step", "").endswith("-ready"), within=4, since=rig.mark()),
          "the watcher does not reload the window a second time")
rig.check_eq(S.signin_lines(shell).count(S.ELSEWHERE), 1, "the watcher did not act on this shell's own forget_here")

# --- another host in the main window: "no", except forget ---
other = f"https://a.{rig.domain}/app/marblecove?q=o"
main.js(f"location.href = {json.dumps(other)}; return 1", wait=False)
r = S.ready(rig, "o")
rig.check(r is not None and r["href"] == other, f"the main window shows a page of another host ({S.show(r)})")
foreign = S.Driver(rig, "o")
kept = S.store_record()
first_marker, first_lines, foreign_since = S.marker(), len(S.signin_lines(shell)), rig.mark()
for cmd, args in (("tavro_signin_state", None), ("tavro_signin_mint", {"access": "access-token"}),
                  ("tavro_signin_share", {"ticket": TICKET}), ("tavro_signin_forget_here", None)):
    before, lines, since = S.marker(), len(S.signin_lines(shell)), rig.mark()
    r = foreign.invoke(cmd, args)
    rig.check(S.failed_with(r, "no"), f"{cmd} from another host answers no ({S.show(r)})")
    # The answer comes before any of the command's work.
    rig.check_eq([x["path"] for x in rig.requests(lambda x: x["path"].startswith("/api/"), since)], [],
                 f"{cmd} from another host sends nothing to the service")
    rig.check_eq(S.marker(), before, f"{cmd} from another host writes no sign-out marker")
    rig.check_eq(S.R.signin_record(), kept, f"{cmd} from another host keeps the record")
    rig.check_eq(S.signin_lines(shell)[lines:], [], f"{cmd} from another host logs nothing")
# Nor does any of it follow the answers later.
rig.check(rig.no_request(lambda x: x["path"].startswith("/api/"), within=3, since=foreign_since),
          "the refused commands send nothing afterwards either")
rig.check_eq((S.marker(), S.R.signin_record(), S.signin_lines(shell)[first_lines:]), (first_marker, kept, []),
             "the refused commands leave the marker, the record and the log as they were")
r = foreign.invoke("tavro_signin_mint", {})
rig.check(r is not None and r["ok"] is False and "access" in r["error"],
          f"mint without access from another host is the argument error ({S.show(r)})")
r = foreign.invoke("tavro_signin_share", {"ticket": 5})
rig.check(r is not None and r["ok"] is False and "ticket" in r["error"],
          f"share with a number as ticket is the argument error ({S.show(r)})")
S.store_record()
r = foreign.invoke("tavro_signin_forget")
rig.check(S.ok(r) and r["value"] is True, f"forget from another host signs out ({S.show(r)})")
rig.check(S.stored() is None, "and the record is gone")
rig.finish()
