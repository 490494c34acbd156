"""The speech and update commands as the dispatcher hands them over: arguments
decoded from the page's call reach the speech program and the download file,
progress arrives at the page as the "tavro://update-progress" event, and a
finished download is handed to its opener before the shell ends."""

import base64
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cmdlib as C  # noqa: E402

rig = C.R.Rig()
shell, main = C.open_main(rig)


def spoken():
    """The speaking runs of the fake spd-say (the cancel runs left out)."""
    return [a for a in rig.fake_log("spd-say") if a != ["spd-say", "-C"]]


def wait_spoken(n, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and len(spoken()) < n:
        time.sleep(0.1)
    return spoken()


# --- speech ---
r = main.invoke("tts_available")
rig.check(C.ok(r) and r["value"] is True, f"speech is available with spd-say on PATH ({C.show(r)})")
cases = [
    ({"text": "salam", "lang": "fa-IR", "rate": 1.25}, ["-r", "25", "-l", "fa", "salam"]),
    ({"text": "hello", "lang": None, "rate": None}, ["-r", "0", "hello"]),
    ({"text": "x", "lang": "", "rate": 0.5}, ["-r", "-50", "-l", "", "x"]),
    ({"text": "far", "rate": 1e300}, ["-r", "100", "far"]),          # beyond a 32-bit float
    ({"text": "low", "rate": -1e300}, ["-r", "-90", "low"]),
]
for n, (args, argv) in enumerate(cases, 1):
    r = main.invoke("tts_speak", args)
    rig.check(C.ok(r) and r["value"] is None, f"tts_speak {json.dumps(args)} answers null ({C.show(r)})")
    runs = wait_spoken(n)
    rig.check_eq(runs[-1] if len(runs) >= n else None, ["spd-say", *argv], f"tts_speak {json.dumps(args)} runs")
before = len(rig.fake_log("spd-say"))
r = main.invoke("tts_speak", {"text": " \n\t "})
rig.check(C.ok(r) and len(rig.fake_log("spd-say")) == before, "blank text answers null and runs nothing")
r = main.invoke("tts_stop")
rig.check(C.ok(r) and r["value"] is None, f"tts_stop answers null ({C.show(r)})")
rig.check(rig.fake_log("spd-say")[-1:] == [["spd-say", "-C"]], "tts_stop cancels speech")

# --- update: begin, chunks with progress events, install ---
r = main.js("""
  window.__progress = [];
  await window.__WEBSHELL__.event.listen("tavro://update-progress", function (e) {
    window.__progress.push(JSON.stringify(e.payload));
  });
  return true;
""")
rig.check(C.ok(r), f"the page listens to the progress event ({C.show(r)})")
r = main.invoke("tavro_update_begin", {"filename": "../../Setup.deb", "total": 4})
folder = os.path.join(os.environ["TMPDIR"], "tavro-update")
path = os.path.join(folder, "Setup.deb")
rig.check(C.ok(r) and r["value"] == path, f"begin answers the download path ({C.show(r)})")
r = main.invoke("tavro_update_chunk", {"data": base64.b64encode(b"\x00\x01\x02").decode()})
rig.check(C.ok(r) and r["value"] == 3, f"a chunk answers the bytes received ({C.show(r)})")
r = main.invoke("tavro_update_chunk", {"data": "-"})
rig.check(C.failed_with(r, "bad base64"), f"a bad chunk ({C.show(r)})")
r = main.invoke("tavro_update_chunk", {"data": "Aw=="})
rig.check(C.ok(r) and r["value"] == 4, f"the last chunk ({C.show(r)})")
r = main.js("""
  var start = Date.now();
  while (window.__progress.length < 2 && Date.now() - start < 5000)
    await new Promise(function (r) { setTimeout(r, 50); });
  return window.__progress;
""")
got = r["value"] if C.ok(r) else []
rig.check_eq([json.loads(p) for p in got], [{"received": 3, "total": 4, "percent": 75},
                                             {"received": 4, "total": 4, "percent": 100}],
             "two progress events with received, total and percent")
rig.check_eq(got, ['{"received":3,"total":4,"percent":75}', '{"received":4,"total":4,"percent":100}'],
             "the payload keeps its key order received, total, percent")
with open(path, "rb") as f:
    rig.check_eq(f.read(), b"\x00\x01\x02\x03", "the download file holds the decoded bytes")
r = main.invoke("tavro_update_install")
rig.check(C.ok(r) and r["value"] == path, f"install answers the installer path ({C.show(r)})")
deadline = time.monotonic() + 10
while time.monotonic() < deadline and not rig.fake_log("xdg-open"):
    time.sleep(0.1)
rig.check_eq(rig.fake_log("xdg-open"), [["xdg-open", path]], "a .deb is handed to xdg-open")
rig.check_eq(shell.wait(20), 0, "the shell ends with status 0 after starting the installer")

rig.finish()
