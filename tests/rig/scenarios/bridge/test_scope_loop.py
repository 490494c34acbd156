"""The scope guard against a real loop: a start address that the server
redirects to the launcher's root ("/"). With session storage the guard stops
after three bounces. With a bounce record that is not JSON it counts in the
address ("qxb"), which the redirect drops; the count kept with the window's
name still stops it after two bounces, and a kept count older than the bounce
window no longer counts."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridgelib as B  # noqa: E402

rig = B.R.Rig()
B.serve_pages(rig)
P = rig.panel_origin
START = P + "/app/loopy?standalone=1"
rig.route(rig.panel_host, "/app/loopy", redirect=P + "/")
NAME_MARK = "\u001e" + B.SCOPE_KEY + "="


def start_requests(since):
    return rig.requests(lambda r: r["host"] == rig.panel_host and r["path"] == "/app/loopy", since)


def settled_root(since, bounces, what):
    """Waits for `bounces` start requests after `since`, then for the root page
    that the last one led to; checks that it stays and that no further start
    request came. Answers that page."""
    got = rig.wait_for(f"{what}: {bounces} start requests",
                       lambda: [1] if len(start_requests(since)) >= bounces else [], 30)
    reqs = start_requests(since)
    if got is None or not reqs:
        rig.check(False, f"{what}: the start address was requested {bounces} times ({len(reqs)})")
        return None, reqs
    last = reqs[bounces - 1]["time"] if len(reqs) >= bounces else reqs[-1]["time"]
    root = B.wait_load(rig, lambda l: l["top"] and l["path"] == "/" and l["time"] >= last, since=last)
    rig.check(root is not None and B.stays(rig, root, last), f"{what}: the window then stays on the launcher")
    reqs = start_requests(since)
    rig.check_eq(len(reqs), bounces, f"{what}: the start address was requested {bounces} times, then no more")
    return root, reqs


# --- session storage works: three bounces, then the launcher stays ---
mark = rig.mark()
shell = B.start(rig, [START])
root, reqs = settled_root(mark, 4, "with session storage")  # the start itself and three bounces
if root is None:
    shell.kill()
    rig.finish()
rec = json.loads(root.load["record"]) if root.load["record"] else None
rig.check(isinstance(rec, dict) and rec.get("n") == 3, f"the record counts 3 bounces ({root.load['record']!r})")

# --- a record that is not JSON: the fallback count, which the redirect drops from the address ---
root.value(f"sessionStorage.setItem({json.dumps(B.SCOPE_KEY)}, '{{oops'); window.name = 'mine'; return true")
mark = rig.mark()
root.js("setTimeout(function () { location.href = '/'; }, 0); return true")
root, reqs = settled_root(mark, 2, "with a record that is not JSON")
if root is None:
    shell.kill()
    rig.finish()
rig.check_eq([r["query"] for r in reqs], ["standalone=1&qxb=1", "standalone=1&qxb=2"],
             "the bounces still write qxb 1 and 2 into the start address")
rig.check_eq(root.load["record"], "{oops", "the stored text is left as it was")
name = root.value("return window.name")
rig.check(isinstance(name, str) and name.startswith("mine" + NAME_MARK),
          f"the window's own name is kept in front of the count ({name!r})")

# --- a kept count older than the bounce window counts 0 again ---
root.value("window.name = 'mine' + " + json.dumps(NAME_MARK) +
           " + JSON.stringify({n: 2, t: Date.now() - 20000}); return true")
mark = rig.mark()
root.js("setTimeout(function () { location.href = '/'; }, 0); return true")
root, reqs = settled_root(mark, 2, "after the bounce window")
if root is not None:
    rig.check_eq([r["query"] for r in reqs], ["standalone=1&qxb=1", "standalone=1&qxb=2"],
                 "after the bounce window the count starts again from 0")

shell.kill()
rig.finish()
