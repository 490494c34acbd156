"""A whole update from the panel page in main: the refusals before a download
is complete, 64 MiB handed over in 1 MiB base64 pieces with every progress
event seen by the page and by a second granted window, a second begin with
the same name starting over, and the finished AppImage started before the
shell ends by itself.

The page makes the installer bytes itself, as an AES-128-CTR key stream
(key 00 01 .. 0f, counter from 0) through WebCrypto; Python makes the same
stream with openssl and compares the file's SHA-256. The transfer's
throughput is printed (not asserted)."""

import base64
import hashlib
import json
import os
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import updlib as U  # noqa: E402

C = U.C
rig = U.R.Rig()
P = rig.panel_host
MARKER = os.path.join(rig.dir, "installer.ran")
PIECES = 64
TOTAL = PIECES * U.MiB
KEY_HEX = "000102030405060708090a0b0c0d0e0f"

C.serve_driver(rig)
shell = U.start(rig, MARKER)
rig.check(C.ready(rig, "main") is not None, "the panel page loaded in main")
main = C.Driver(rig, "main")

LISTEN_JS = """
  window.__progress = [];
  await window.__WEBSHELL__.event.listen("tavro://update-progress", function (e) {
    window.__progress.push(JSON.stringify(e.payload));
  });
  return true;
"""


def collect_js(n, bound_ms=20000):
    """Waits (bounded) until the page holds n progress events, then takes them all."""
    return f"""
  const start = Date.now();
  while (window.__progress.length < {n} && Date.now() - start < {bound_ms})
    await new Promise(function (r) {{ setTimeout(r, 20); }});
  return window.__progress.splice(0);
"""


def raw(received, total, percent):
    return f'{{"received":{received},"total":{total},"percent":{percent}}}'


def events(driver, n, what):
    """The progress texts the page received (n awaited), parsed and raw."""
    r = driver.js(collect_js(n), timeout=40)
    got = r["value"] if C.ok(r) else None
    rig.check(got is not None, f"{what}: the page answers with its events ({C.show(r)[:200]})")
    got = got or []
    return [json.loads(t) for t in got], got


# --- a granted second window and both listeners, before any download ---
r = main.invoke("tavro_open_window", {"url": f"https://{P}/app/marblecove/battle?q=battle",
                                      "label": "tavro-battle-up"}, timeout=30)
rig.check(C.ok(r), f"main opens a tavro-battle-up window ({C.show(r)})")
rig.check(C.ready(rig, "battle") is not None, "the second window loaded its page")
battle = C.Driver(rig, "battle")
for name, d in (("main", main), ("tavro-battle-up", battle)):
    r = d.js(LISTEN_JS)
    rig.check(C.ok(r), f"{name} listens to the progress event ({C.show(r)})")
listeners = (("main", main), ("tavro-battle-up", battle))

# --- nothing begun yet ---
r = main.invoke("tavro_update_install")
rig.check(C.failed_with(r, "no download in progress"), f"install before any begin ({C.show(r)})")
r = main.invoke("tavro_update_chunk", {"data": "AAAA"})
rig.check(C.failed_with(r, "no download in progress"), f"a chunk before any begin ({C.show(r)})")

# Argument faults end the call before any file work: the folder is never made.
ARG_CASES = [
    ("tavro_update_begin", {"filename": "a.exe", "total": -1}, "total", "a negative total"),
    ("tavro_update_begin", {"filename": "a.exe", "total": 1.5}, "total", "a fractional total"),
    ("tavro_update_begin", {"filename": "a.exe", "total": "64"}, "total", "a total as text"),
    ("tavro_update_begin", {"filename": "a.exe", "total": True}, "total", "a total as boolean"),
    ("tavro_update_begin", {"filename": "a.exe", "total": 1e21}, "total", "a total beyond 64 bits"),
    ("tavro_update_begin", {"total": 4}, "filename", "no filename"),
    ("tavro_update_begin", {"filename": 7}, "filename", "a filename as number"),
    ("tavro_update_chunk", {"data": 1}, "data", "chunk data as number"),
]
for cmd, args, key, what in ARG_CASES:
    r = main.invoke(cmd, args)
    err = r.get("error", "") if r else ""
    rig.check(r is not None and r["ok"] is False and f"`{key}`" in err and f"`{cmd}`" in err,
              f"{what}: the argument error names `{key}` and `{cmd}` ({C.show(r)})")
rig.check(not os.path.lexists(U.FOLDER), "after the argument faults no download folder exists")

# --- begun, but no bytes; then a short download ---
r = main.invoke("tavro_update_begin", {"filename": "Empty.exe"})
empty = os.path.join(U.FOLDER, "Empty.exe")
rig.check(C.ok(r) and r["value"] == empty, f"begin Empty.exe with no total ({C.show(r)})")
r = main.invoke("tavro_update_install")
rig.check(C.failed_with(r, "incomplete download"), f"install with no chunk ({C.show(r)})")
r = main.invoke("tavro_update_chunk", {"data": "AAE="})
rig.check(C.ok(r) and r["value"] == 2, f"two bytes with no total announced ({C.show(r)})")
for name, d in listeners:
    parsed, texts = events(d, 1, name)
    rig.check_eq(parsed, [{"received": 2, "total": 0, "percent": -1}], f"{name}: total unknown gives percent -1")

r = main.invoke("tavro_update_begin", {"filename": "Short.deb", "total": 5})
short = os.path.join(U.FOLDER, "Short.deb")
rig.check(C.ok(r) and r["value"] == short, f"begin Short.deb announcing 5 bytes ({C.show(r)})")
r = main.invoke("tavro_update_chunk", {"data": "AAEC"})
rig.check(C.ok(r) and r["value"] == 3, f"three of the five bytes ({C.show(r)})")
r = main.invoke("tavro_update_install")
rig.check(C.failed_with(r, "size mismatch"), f"install of 3 bytes announced as 5 ({C.show(r)})")
rig.check_eq(rig.fake_log("xdg-open"), [], "nothing was handed to xdg-open")
for _, d in listeners:
    d.js("window.__progress.length = 0; return true;")

# --- 64 MiB in 1 MiB pieces ---
big = os.path.join(U.FOLDER, "Update.AppImage")
r = main.invoke("tavro_update_begin", {"filename": "Update.AppImage", "total": TOTAL})
rig.check(C.ok(r) and r["value"] == big, f"begin Update.AppImage announcing 64 MiB ({C.show(r)})")
rig.check(os.path.getsize(empty) == 2 and os.path.getsize(short) == 3, "the earlier downloads stay as they were")

TRANSFER_JS = f"""
  const MiB = {U.MiB}, N = {PIECES};
  if (!window.crypto || !crypto.subtle) throw new Error("no WebCrypto in this page");
  const made = performance.now();
  const key = await crypto.subtle.importKey("raw", new Uint8Array(16).map(function (_, i) {{ return i; }}),
                                            "AES-CTR", false, ["encrypt"]);
  const zeros = new Uint8Array(MiB);
  const pieces = [];
  for (let i = 0; i < N; i++) {{
    // Piece i starts at block i * MiB / 16 of one continuous key stream.
    const counter = new Uint8Array(16);
    new DataView(counter.buffer).setUint32(12, i * (MiB / 16));
    const bytes = new Uint8Array(await crypto.subtle.encrypt({{name: "AES-CTR", counter: counter, length: 64}},
                                                             key, zeros));
    let s = "";
    for (let j = 0; j < bytes.length; j += 0x8000)
      s += String.fromCharCode.apply(null, bytes.subarray(j, j + 0x8000));
    pieces.push(btoa(s));
  }}
  const t0 = performance.now();
  const answers = [];
  for (let i = 0; i < N; i++)
    answers.push(await window.__WEBSHELL__.core.invoke("tavro_update_chunk", {{data: pieces[i]}}));
  const t1 = performance.now();
  return {{answers: answers, make_ms: t0 - made, send_ms: t1 - t0, b64_len: pieces[0].length}};
"""
r = main.js(TRANSFER_JS, timeout=150)
value = r["value"] if C.ok(r) else None
rig.check(value is not None, f"the page sent the 64 pieces ({C.show(r)[:300]})")
if value:
    rig.check_eq(value["answers"], [(i + 1) * U.MiB for i in range(PIECES)],
                 "each piece answers the bytes received so far")
    seconds = value["send_ms"] / 1000
    mbs = TOTAL / 1e6 / seconds if seconds > 0 else float("inf")
    print(f"measure: 64 MiB in {PIECES} pieces of {value['b64_len']} base64 characters: {seconds:.2f} s, "
          f"{mbs:.1f} MB/s of installer bytes ({TOTAL / U.MiB / seconds:.1f} MiB/s); "
          f"making the pieces took {value['make_ms'] / 1000:.2f} s", flush=True)

want = [(k * U.MiB, TOTAL, (100 * k + 32) // 64) for k in range(1, PIECES + 1)]
for name, d in listeners:
    parsed, texts = events(d, PIECES, name)
    rig.check_eq(len(parsed), PIECES, f"{name} received one progress event per piece")
    rig.check_eq([(p.get("received"), p.get("total"), p.get("percent")) for p in parsed], want,
                 f"{name}: received, total and percent of every event (12.5 and 37.5 round up)")
    wrong = [(t, raw(*w)) for t, w in zip(texts, want) if t != raw(*w)]
    rig.check(len(texts) == PIECES and not wrong,
              f"{name}: every payload's text has the keys in the order received, total, percent"
              + (f" ({len(wrong)} differ; the first is {wrong[0][0]!r}, want {wrong[0][1]!r})" if wrong else ""))

expected = subprocess.run(["openssl", "enc", "-aes-128-ctr", "-nosalt", "-K", KEY_HEX, "-iv", "0" * 32],
                          input=bytes(TOTAL), capture_output=True, timeout=60).stdout
digest = hashlib.sha256()
with open(big, "rb") as f:
    for block in iter(lambda: f.read(U.MiB), b""):
        digest.update(block)
rig.check_eq(os.path.getsize(big), TOTAL, "the file holds 64 MiB")
rig.check(len(expected) == TOTAL and digest.hexdigest() == hashlib.sha256(expected).hexdigest(),
          "the file's SHA-256 is that of the page's key stream")
del expected

# --- the same name again: truncated, counted from 0 ---
r = main.invoke("tavro_update_begin", {"filename": "Update.AppImage", "total": len(U.INSTALLER)})
rig.check(C.ok(r) and r["value"] == big, f"a second begin with the same name ({C.show(r)})")
rig.check_eq(os.path.getsize(big), 0, "the second begin truncated the file")
r = main.invoke("tavro_update_chunk", {"data": base64.b64encode(U.INSTALLER).decode()})
rig.check(C.ok(r) and r["value"] == len(U.INSTALLER), f"the count starts again from 0 ({C.show(r)})")
n = len(U.INSTALLER)
for name, d in listeners:
    parsed, texts = events(d, 1, name)
    rig.check_eq(parsed, [{"received": n, "total": n, "percent": 100}], f"{name}: the event after starting over")
with open(big, "rb") as f:
    rig.check_eq(f.read(), U.INSTALLER, "the file now holds just the installer script")

# --- install: the AppImage runs with no arguments and the shell ends ---
answer, status, from_call, from_answer = U.install_and_wait_exit(rig, main, shell)
rig.check(answer is not None and answer["ok"] and answer["value"] == big, f"install answers the path ({answer})")
rig.check_eq(U.wait_file(MARKER), "ran\n", "the AppImage ran with no arguments")
rig.check_eq(stat.S_IMODE(os.stat(big).st_mode), 0o755, "the AppImage is mode 0755")
rig.check_eq(status, 0, "the shell ended by itself with status 0")
if from_call is not None:
    print(f"measure: the shell ended {from_answer:.3f} s after the install answer "
          f"({from_call:.3f} s after the call)", flush=True)
# The exit thread is started inside the call, so the lower bound holds however slow the machine is.
U.check_exit_timing(rig, from_call, from_answer)

rig.finish()
