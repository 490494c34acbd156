"""A shell started while a shared session is stored opens signed in through the
one-time hand-off address, renews the stored record, and keeps its own start
address for the page and for the sign-out watcher; a plain forget from its own
page is then acted on by its own watcher."""

import json
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import signinlib as S  # noqa: E402

rig = S.R.Rig()
S.serve_driver(rig)
S.store_record("user-1", S.TOKEN)
start = rig.url(path="/app/marblecove?q=a")

shell = rig.start_shell([start])
r = S.ready(rig, "a")
rig.check(r is not None and r["href"] == start, f"the page ends on the start address ({S.show(r)})")
rig.check(r is not None and r["panel_url"] == start, "__QX_PANEL_URL holds the start address, not the hand-off")
rig.check(S.wait_line(rig, shell, S.HANDOFF), "the start step logs the hand-off")
rig.check(not os.path.exists(S.LOCK), "the lock was released")

refresh = rig.requests({"path": "/api/auth/refresh"})
rig.check(len(refresh) == 1 and json.loads(refresh[0]["body"]) == {"refreshToken": S.TOKEN},
          "the stored refresh token was renewed once")
tickets = rig.requests({"path": "/api/sso/ticket"})
rig.check(len(tickets) == 1 and tickets[0]["headers"].get("authorization", "").startswith("Bearer acc-"),
          "a ticket was asked for with the renewed access token")
session = rig.requests({"path": "/api/sso/session"})
rig.check(len(session) == 1, "the main window opened the hand-off address once")
if session:
    q = urllib.parse.parse_qs(session[0]["query"])
    rig.check(len(q.get("ticket", [""])[0]) >= 16, "the hand-off carries the ticket")
    rig.check_eq(q.get("next"), ["/app/marblecove?q=a"], "the hand-off's next is the start path")
    rig.check(session[0]["time"] > tickets[0]["time"], "the hand-off came after the ticket")
loads = S.page_loads(rig, "/app/marblecove", None)
rig.check(bool(loads) and S.has_cookie(loads[-1], "tavro_session"), "the panel page was loaded signed in")

rec = S.stored()
rig.check(isinstance(rec, dict) and rec["user_id"] == "user-1" and rec["refresh_token"] != S.TOKEN
          and rec["updated_at"] > 1000, f"the stored record was renewed ({rec})")

page = S.Driver(rig, "a")
r = page.invoke("tavro_signin_state")
rig.check(S.ok(r) and r["value"] == {"signed_in": True}, f"state: signed in ({S.show(r)})")

# A plain forget from this page: this shell's own watcher then wipes and reloads it.
S.retire(rig, "a")
since = rig.mark()
r = page.invoke("tavro_signin_forget")
rig.check(S.ok(r) and r["value"] is True, f"forget removes the record ({S.show(r)})")
rig.check(S.wait_line(rig, shell, S.PREFIX + "forget: record removed"), "forget logs record removed")
r = S.ready(rig, "a", since, timeout=20)
rig.check(r is not None and r["href"] == start, f"the watcher reloads the start address ({S.show(r)})")
rig.check(S.wait_line(rig, shell, S.ELSEWHERE), "the watcher logs the sign-out")
loads = S.page_loads(rig, "/app/marblecove", since)
rig.check(bool(loads) and not any(S.has_cookie(l, "tavro_session") for l in loads),
          "the reload carries no session cookie")
rig.check(not rig.requests({"path": "/api/sso/session"}, since), "the reload is not another hand-off")
rig.check(S.stored() is None, "the record is gone")

# The next checks find nothing new.
rig.check(rig.no_result(lambda r: r["body"].get("step") == "a-ready", within=4, since=rig.mark()), "no further reload")
rig.check_eq(S.signin_lines(shell).count(S.ELSEWHERE), 1, "the watcher acted once")
rig.finish()
