"""Start-up of the shell in the test world: for each run, the time from exec
to the load event of the panel page in the main window (the page reports
Date.now() from its load handler; the same wall clock as the exec stamp), and
the memory of the process tree (the shell and every process below it: the web
engine's web and network processes) a moment after the load, from
/proc/<pid>/smaps_rollup. The same for the minimal WebKitGTK program when
$STARTUP_BENCH_MINIMAL names it (it is given the page address as its only
argument). Prints medians and writes $RIG_DIR/startup_bench.json.
"""

import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.environ.get("RIG_SRC", os.path.join(os.path.dirname(__file__), "..", "..", "tests", "rig")))
import rig as R  # noqa: E402

RUNS = int(os.environ.get("STARTUP_BENCH_RUNS", "7"))
SETTLE = 1.0  # seconds after the load event before memory is read

PAGE = """<!doctype html><meta charset=utf-8><title>start-up bench</title><body>bench<script>
addEventListener("load", function () {
  rigReport({loaded: Date.now(), run: new URLSearchParams(location.search).get("run")});
});
</script>"""


def tree(root_pid):
    """root_pid and every process below it."""
    parent = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(b")") + 2:].split()
        parent[int(d)] = int(fields[1])
    out, todo = [], [root_pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(c for c, pp in parent.items() if pp == p)
    return out


def memory_kib(pids):
    total = {"rss": 0, "pss": 0, "uss": 0}
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                rows = dict(line.split(":", 1) for line in f if ":" in line and " " not in line.split(":")[0])
        except OSError:
            continue
        kib = lambda k: int(rows.get(k, "0 kB").split()[0])  # noqa: E731
        total["rss"] += kib("Rss")
        total["pss"] += kib("Pss")
        total["uss"] += kib("Private_Clean") + kib("Private_Dirty")
    return total


def one_run(rig, program, label, n):
    address = rig.url(rig.panel_host, f"/app/marblecove?standalone=1&sv=1.0.0.13&run={label}{n}")
    since = rig.mark()
    if program is None:
        t0 = time.time()
        proc = rig.start_shell([address], env={"TAVRO_SHARED_SIGNIN": "0"})
    else:
        saved = rig.marblecove
        rig.marblecove = program
        t0 = time.time()
        proc = rig.start_shell([address])
        rig.marblecove = saved
    r = rig.wait_result({"run": f"{label}{n}"}, 60, since)
    row = None
    if r is not None:
        time.sleep(SETTLE)
        row = {"load_ms": r["body"]["loaded"] - t0 * 1000, **memory_kib(tree(proc.pid))}
    proc.kill()
    return row


def summary(rows, key):
    vals = sorted(r[key] for r in rows)
    return statistics.median(vals), vals[0], vals[-1]


rig = R.Rig()
rig.page(rig.panel_host, "/app/marblecove", PAGE)
programs = [("marblecove", None)]
if os.environ.get("STARTUP_BENCH_MINIMAL"):
    programs.append(("minimal WebKitGTK", os.environ["STARTUP_BENCH_MINIMAL"]))

report = {}
for name, program in programs:
    label = "m" if program is None else "w"
    one_run(rig, program, label, "warm")  # fills the page cache; not counted
    rows = [row for row in (one_run(rig, program, label, i) for i in range(RUNS)) if row]
    report[name] = rows
    if not rows:
        print(f"{name}: no run reached the load event", flush=True)
        continue
    load = summary(rows, "load_ms")
    print(f"{name:<18} exec->load median {load[0]:6.0f} ms (min {load[1]:.0f}, max {load[2]:.0f}), "
          f"{len(rows)}/{RUNS} runs", flush=True)
    for key in ("rss", "pss", "uss"):
        m = summary(rows, key)
        print(f"{'':<18} {key.upper()} median {m[0] / 1024:6.0f} MiB (min {m[1] / 1024:.0f}, max {m[2] / 1024:.0f})",
              flush=True)

with open(os.path.join(rig.dir, "startup_bench.json"), "w") as f:
    json.dump(report, f, indent=1)
for p in rig.shells:
    p.kill()
