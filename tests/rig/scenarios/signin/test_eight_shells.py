"""Eight shells started at once with one stored record: every one finishes its
start step, the device lock keeps their renewals apart (no two read the same
record, and each renewal's ticket comes before the next renewal), and no lock
file is left."""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import signinlib as S  # noqa: E402

rig = S.R.Rig()
S.serve_driver(rig)
S.store_record()
N = 8

shells = [rig.start_shell([rig.url(path=f"/app/marblecove?q=s{i}")], name=f"shell-{i}") for i in range(N)]


def start_lines(shell):
    return [l for l in S.signin_lines(shell) if l.startswith(S.PREFIX + "start: ")]


deadline = time.monotonic() + 90
while time.monotonic() < deadline and not all(start_lines(s) for s in shells):
    time.sleep(0.2)
outcomes = [start_lines(s) for s in shells]
rig.check(all(len(o) == 1 for o in outcomes), f"every shell finished its start step once ({outcomes})")
allowed = {S.HANDOFF, S.PREFIX + "start: own sign-in (busy)"}
rig.check(all(o and o[0] in allowed for o in outcomes), "each either handed off or found the lock busy")
handoffs = sum(1 for o in outcomes if o and o[0] == S.HANDOFF)
rig.check(handoffs >= 1, f"{handoffs} of {N} shells handed off")

calls = [q for q in rig.requests() if q["path"] in ("/api/auth/refresh", "/api/sso/ticket")]
calls.sort(key=lambda q: q["time"])
paths = [q["path"] for q in calls]
rig.check_eq(paths, ["/api/auth/refresh", "/api/sso/ticket"] * handoffs,
             "renewal and ticket alternate: no two shells renewed at once")
tokens = [json.loads(q["body"])["refreshToken"] for q in calls if q["path"] == "/api/auth/refresh"]
rig.check(len(set(tokens)) == len(tokens) and tokens[:1] == [S.TOKEN],
          "no two renewals sent the same stored token, and the first sent the original")
rig.check(not os.path.exists(S.LOCK), "no lock file is left")
rec = S.stored()
rig.check(isinstance(rec, dict) and rec["user_id"] == "user-1", "one renewed record remains")
rig.finish()
