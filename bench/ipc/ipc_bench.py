"""Command round trips through the shell's IPC bridge, measured by a page in
the real main window: 2,000 sequential and 2,000 concurrent calls of trivial
granted commands (one of the shell's own, answered by the dispatcher, and one
built-in of the window shell), reported as calls per second and the mean round
trip of one call. Run inside the test world (see run.sh); prints one line per
case and writes $RIG_DIR/ipc_bench.json.
"""

import json
import os
import sys

sys.path.insert(0, os.environ.get("RIG_SRC", os.path.join(os.path.dirname(__file__), "..", "..", "tests", "rig")))
import rig as R  # noqa: E402

N = int(os.environ.get("IPC_BENCH_CALLS", "2000"))
CASES = [("tts_available", None), ("plugin:app|version", None), ("tavro_app_ready", None)]

PAGE = """<!doctype html><meta charset=utf-8><title>ipc bench</title><body>bench<script>
(async function () {
  var inv = window.__WEBSHELL__.core.invoke;
  var cases = %(cases)s, n = %(n)d, out = [];
  async function timed(cmd, args) {
    var t = performance.now();
    await inv(cmd, args);
    return performance.now() - t;
  }
  for (var c of cases) {
    for (var i = 0; i < 100; i++) await inv(c[0], c[1]);   // warm-up
    var each = [], t0 = performance.now();
    for (var i = 0; i < n; i++) each.push(await timed(c[0], c[1]));
    var seq = performance.now() - t0;
    var t1 = performance.now(), jobs = [];
    for (var i = 0; i < n; i++) jobs.push(timed(c[0], c[1]));
    var each2 = await Promise.all(jobs);
    var conc = performance.now() - t1;
    function mean(a) { return a.reduce(function (s, x) { return s + x; }, 0) / a.length; }
    out.push({cmd: c[0], n: n, sequential_ms: seq, sequential_per_s: n / (seq / 1000),
              sequential_mean_us: mean(each) * 1000, concurrent_ms: conc,
              concurrent_per_s: n / (conc / 1000), concurrent_mean_us: mean(each2) * 1000});
  }
  rigReport({bench: out});
})().catch(function (e) { rigReport({bench_error: String(e)}); });
</script>"""

rig = R.Rig()
rig.page(rig.panel_host, "/app/marblecove", PAGE % {"cases": json.dumps(CASES), "n": N})
shell = rig.start_shell(env={"TAVRO_SHARED_SIGNIN": "0"})
r = rig.wait_result(lambda r: "bench" in r["body"] or "bench_error" in r["body"], 300)
if r is None or "bench_error" in r["body"]:
    print("ipc bench failed:", r and r["body"], flush=True)
    rig.dump()
    shell.kill()
    sys.exit(1)
rows = r["body"]["bench"]
for row in rows:
    # Concurrent calls all start at once, so one call's mean round trip is
    # mostly queueing; the time per call of the whole batch is given beside it.
    print(f"{row['cmd']:<22} sequential {row['sequential_per_s']:6.0f} calls/s, round trip {row['sequential_mean_us']:5.0f} us"
          f" | concurrent {row['concurrent_per_s']:6.0f} calls/s, {1e6 / row['concurrent_per_s']:4.0f} us per call,"
          f" mean round trip {row['concurrent_mean_us'] / 1000:6.1f} ms", flush=True)
with open(os.path.join(rig.dir, "ipc_bench.json"), "w") as f:
    json.dump(rows, f, indent=1)
shell.kill()
