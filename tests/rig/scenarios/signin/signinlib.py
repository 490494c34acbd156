"""Shared helpers of the sign-in scenarios: the keyring item, the sign-in
directory, the shell's sign-in log lines, and driver pages (the command
scenarios' driver) that survive being reloaded by the shell.

A driver page polls /cmdq/<queue>/<n> from n = 0 each time it loads. Once a
step has reloaded a page, `retire(queue)` drops the queue's steps, so that a
later load of that queue waits for new steps instead of running old ones
again; a fresh `Driver` for the queue then starts at step 0.
"""

import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "commands"))
import cmdlib as C  # noqa: E402

R = C.R
SIGNIN_DIR = R.SIGNIN_DIR
MARKER = R.SIGNIN_MARKER
LOCK = R.SIGNIN_LOCK
PREFIX = R.SIGNIN_PREFIX
ELSEWHERE = PREFIX + "signed out elsewhere: clearing this app's cookies and showing the sign-in wall"
HANDOFF = PREFIX + "start: shared session \u2192 ticket hand-off"
TOKEN = "rt-" + "Kp7" * 10  # a valid refresh token


def store_record(user="user-1", token=TOKEN):
    text = R.signin_record_text(token, user, 1000)
    assert R.store_signin_record(text), "secret-tool store failed"
    return text


def stored():
    """The stored record as a dict, the raw text when it is no JSON, or None."""
    out = R.signin_record()
    if not out:
        return None
    try:
        return json.loads(out)
    except ValueError:
        return out


clear_record = R.clear_signin_record
marker = R.signin_marker
signin_lines = R.signin_lines


def wait_line(rig, shell, line, timeout=30, count=1):
    """Waits until `line` appears `count` times in the shell's log; True when it did."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if signin_lines(shell).count(line) >= count:
            return True
        time.sleep(0.1)
    print(f"rig: gave up waiting {timeout}s for {line!r} in {shell.name}", flush=True)
    rig.dump(20)
    return False


def serve_driver(rig):
    C.serve_driver(rig)


def ready(rig, queue, since=None, timeout=60):
    """The ready report of a (re)loaded driver page of `queue` after `since`, or None."""
    r = rig.wait_result(lambda r: r["body"].get("step") == queue + "-ready", timeout, since)
    return r["body"] if r else None


def retire(rig, queue):
    """Drops the queue's steps, so that a reloaded page of it waits for new ones."""
    head = f"/cmdq/{queue}/"
    rig.remove_routes(lambda r: r.get("path", "").startswith(head))


def page_loads(rig, path, since):
    """GET requests for a page path on the panel host after `since`."""
    return rig.requests(lambda r: r["method"] == "GET" and r["hostname"] == rig.panel_host
                        and r["path"] == path, since)


def has_cookie(request, name):
    cookies = request["headers"].get("cookie", "")
    return any(c.strip().startswith(name + "=") for c in cookies.split(";"))


Driver = C.Driver
ok = C.ok
failed_with = C.failed_with
show = C.show
