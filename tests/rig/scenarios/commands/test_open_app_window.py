"""tavro_open_app_window: a second shell process on an address of the panel
host, and the answers for addresses it refuses."""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cmdlib as C  # noqa: E402

rig = C.R.Rig()
shell, main = C.open_main(rig)
P = rig.panel_host


def proc_state(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("State:"):
                    return line.split()[1]
    except OSError:
        return None
    return None


# --- refused addresses start nothing ---
for url, want in (("not an address", "bad address"),
                  (f"http://{P}/app/marblecove/copy", "foreign host refused"),
                  ("https://other.example/app/marblecove/copy", "foreign host refused"),
                  (f"https://{rig.second_host}/app/marblecove/copy", "foreign host refused")):
    r = main.invoke("tavro_open_app_window", {"url": url})
    rig.check(C.failed_with(r, want), f"{url!r}: {want} ({C.show(r)})")
r = main.invoke("tavro_open_app_window", {})
rig.check(r is not None and r["ok"] is False and "url" in r["error"], f"no url: the decoding error ({C.show(r)})")
time.sleep(0.5)  # not a timed assertion: only gives a wrongly started copy the chance to show up
rig.check(not [w for w in rig.windows() if w.get("pid") not in (None, shell.pid)], "no other shell started")

# --- a second copy on the panel host, address in capitals ---
r = main.invoke("tavro_open_app_window", {"url": f"HTTPS://{P.upper()}/app/marblecove/copy?q=copy"})
rig.check(C.ok(r) and r["value"] is None, f"tavro_open_app_window answers null ({C.show(r)})")
c = C.ready(rig, "copy", 60)
want = f"https://{P}/app/marblecove/copy?q=copy"
rig.check(c is not None and c["href"] == want, f"the copy's page loaded the serialised address ({c and c['href']})")
rig.check(c is not None and c["panel_url"] == want, "it is the copy's start address")
w = rig.wait_window(lambda w: w.get("pid") not in (None, shell.pid) and w.get("title") == "Marble Cove", 30)
rig.check(w is not None, "the copy has its own main window")
if w:
    pid = w["pid"]
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        argv = f.read().split(b"\0")[:-1]
    rig.check_eq([a.decode() for a in argv[1:]], [want], "the copy got the serialised address as its only argument")
    rig.check_eq(os.path.realpath(argv[0].decode()), os.path.realpath(rig.marblecove), "the copy runs our own program")
    rig.check(shell.running(), "the first shell keeps running")
    copy = C.Driver(rig, "copy")
    r = copy.invoke("tavro_app_ready")
    rig.check(C.ok(r), f"the copy's main window is on the panel's own page ({C.show(r)})")
    # The copy closes its window and ends; nobody is left waiting for it.
    copy.invoke("tavro_window_ctl", {"op": "close"}, wait=False)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and proc_state(pid) not in (None,):
        time.sleep(0.2)
    state = proc_state(pid)
    rig.check(state is None, f"the copy ended and was reaped, no zombie left (state {state})")
    if state is not None:
        os.kill(pid, signal.SIGKILL)
rig.check(shell.running() and len(C.shell_windows(rig, shell.pid)) == 1, "the first shell and its window remain")

rig.finish()
