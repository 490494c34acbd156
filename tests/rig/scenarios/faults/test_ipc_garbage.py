"""A thousand malformed command calls in a row from the panel page, then a few
hundred at once: bad argument types, arguments that are no object, raw bytes
to commands that read JSON, 8 MiB strings, names that no command has or that
differ from one by case, a blank or a NUL, and calls that cannot be encoded.
Every call settles with an error text, none of them has an effect, and good
calls afterwards still work. Then calls straight at the window shell's call
scheme, past the page API, with a wrong or missing call key: none is run
(a "close" leaves the window open)."""

import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faultlib as F  # noqa: E402

C = F.C
rig = F.R.Rig()


def webshell_constant(name):
    """A constant of the window shell's call channel, read from its source so that the
    scenario talks to the channel under the name the shell really uses."""
    path = os.path.join(rig.src, "..", "..", "platform", "webshell", "internal.h")
    try:
        with open(path, encoding="utf-8") as f:
            m = re.search(name + r'\s*=\s*"([^"]+)"', f.read())
    except OSError:
        m = None
    return m.group(1) if m else None


def other_copies():
    """Pids of processes of this world (its network namespace: worlds side by side share
    the process table) that run the shell's executable, the scenario's own shell left out."""
    exe = os.path.realpath(rig.marblecove)
    world = os.readlink("/proc/self/ns/net")
    out = []
    for d in os.listdir("/proc"):
        if d.isdigit() and int(d) != shell.pid:
            try:
                if os.readlink(f"/proc/{d}/ns/net") == world and os.path.realpath(f"/proc/{d}/exe") == exe:
                    out.append(int(d))
            except OSError:
                pass
    return out


IPC_SCHEME = webshell_constant("kIpcScheme")
KEY_HEADER = webshell_constant("kKeyHeader")
rig.check(IPC_SCHEME and KEY_HEADER, f"the call scheme and key header are known ({IPC_SCHEME}, {KEY_HEADER})")

# The battery, run in the page. Every case is [label, command, args]; a case
# counts as good only when the promise rejects with a text.
BATTERY = r"""
const inv = window.__WEBSHELL__.core.invoke;
let seed = 20261231;
function rnd() {
  seed = (seed + 0x6D2B79F5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (a) => a[Math.floor(rnd() * a.length)];
const int = (n) => Math.floor(rnd() * n);
function rstr(n) { let s = ""; for (let i = 0; i < n; i++) s += String.fromCharCode(32 + int(95)); return s; }
function rbytes(n) { const b = new Uint8Array(n); for (let i = 0; i < n; i++) b[i] = int(256); return b; }
const notText = () => pick([0, -1, 1.5, 1e308, true, false, [], ["x"], {}, {a: 1}]);
const notNumber = () => pick(["10", "", true, false, [], {}, [1], {v: 1}]);
const notUint = () => pick([-1, 1.5, "10", true, [], {}, -0.5, 1e300]);
const PANEL = "https://" + location.host + "/app/marblecove";
// Arguments that would act if the call got through under a real name.
const ACTING = {
  tavro_window_ctl: {op: "close"},
  tavro_open_window: {url: PANEL},
  tavro_open_app_window: {url: PANEL},
  tts_speak: {text: "spoken by a mangled name"},
  tavro_update_begin: {filename: "mangled.exe"},
  tavro_update_chunk: {data: "AAAA"},
  tavro_signin_mint: {access: "acc"},
  tavro_signin_share: {ticket: "ticket-0123456789abcdef"},
};
const REAL = Object.keys(ACTING);
function mangle(n) {
  switch (int(9)) {
    case 0: return n.toUpperCase();
    case 1: return n + " ";
    case 2: return " " + n;
    case 3: return n.slice(0, 1 + int(n.length - 1));
    case 4: return n + "\u0000";
    case 5: { const i = int(n.length); return n.slice(0, i) + "\u0000" + n.slice(i); }
    case 6: return n[0].toUpperCase() + n.slice(1);
    case 7: return n + "\t";
    default: return n.replace("_", "-");
  }
}
function wrongTypes() {
  switch (int(16)) {
    case 0: return ["tavro_window_ctl", {op: notText()}];
    case 1: return ["tavro_window_ctl", {op: "size", width: notNumber()}];
    case 2: return ["tavro_window_ctl", {op: "size", width: 800, height: notNumber()}];
    case 3: return ["tavro_window_ctl", {op: "zz" + rstr(1 + int(12))}];
    case 4: return ["tavro_open_window", {url: notText()}];
    case 5: return ["tavro_open_window", {url: PANEL, width: notNumber()}];
    case 6: return ["tavro_open_window", {url: PANEL, label: notText()}];
    case 7: return ["tavro_open_app_window", {url: notText()}];
    case 8: return ["tts_speak", {text: notText()}];
    case 9: return ["tts_speak", {text: "x", rate: notNumber()}];
    case 10: return ["tavro_update_begin", {filename: notText()}];
    case 11: return ["tavro_update_begin", {filename: "fuzz.exe", total: notUint()}];
    case 12: return ["tavro_update_begin", {filename: pick(["...", "a.txt", "", "../", "\u00e9\u00e9", ".exe."])}];
    case 13: return ["tavro_update_chunk", {data: pick([notText(), "-" + rstr(int(20)), "_", "\u00ff"])}];
    case 14: return ["tavro_signin_mint", {access: notText()}];
    default: return ["tavro_signin_share", {ticket: notText()}];
  }
}
function oneCase(i) {
  switch (int(8)) {
    case 0: return ["unknown", "zz_" + rstr(1 + int(30)), {}];
    case 1: { const n = pick(REAL); return ["mangled name", mangle(n), ACTING[n]]; }
    case 2: { const [c, a] = wrongTypes(); return ["wrong type", c, a]; }
    case 3: return ["no object", pick(REAL), pick(["text", 5, true, [1, 2], [], "", -0.5])];
    case 4: { const n = pick(REAL); return ["missing key", n, {}]; }
    case 5: return ["raw bytes", pick(REAL), pick([rbytes(int(64)), new Uint8Array(0), new ArrayBuffer(8),
                    new TextEncoder().encode(JSON.stringify(ACTING.tavro_window_ctl))])];
    case 6: return ["granted, not handled", pick(["pexa_devtools", "pexa_private_window", "pexa_set_options"]),
                    pick([{}, {x: 1}, rbytes(8)])];
    default: return ["window shell", ...pick([
      ["plugin:window|close", {}], ["plugin:window|set_size", {width: 10, height: 10}],
      ["plugin:window|destroy", {}], ["plugin:webview|create_webview", {}], ["plugin:nope|x", {}],
      ["plugin:", {}], ["plugin:event|", {}],
      ["plugin:event|listen", {event: notText(), handler: 1}],
      ["plugin:event|listen", {event: "bad name!", handler: 1}],
      ["plugin:event|listen", {event: "x", handler: notNumber()}],
      ["plugin:event|emit", {event: notText()}],
      ["plugin:event|emit", {event: "bad name!"}],
      ["plugin:event|unlisten", {event: "x", eventId: notNumber()}],
    ])];
  }
}
const BIG = 8 << 20;
const cases = [];
for (let i = 0; i < 1000; i++) cases.push(oneCase(i));
// The ones too large or too odd to draw at random, once each.
const deep = (n) => { let v = 1; for (let i = 0; i < n; i++) v = [v]; return v; };
const circular = {}; circular.self = circular;
cases.push(
  ["8 MiB op", "tavro_window_ctl", {op: "z".repeat(BIG)}],
  ["8 MiB beside a wrong type", "tts_speak", {text: 5, pad: "p".repeat(BIG)}],
  ["8 MiB of bad base64", "tavro_update_chunk", {data: "-".repeat(BIG)}],
  ["8 MiB of good base64", "tavro_update_chunk", {data: "A".repeat(BIG)}],
  ["8 MiB to an unknown name", "zz_unknown", {pad: "q".repeat(BIG)}],
  ["8 MiB of bytes", "tts_speak", new Uint8Array(BIG)],
  ["64 KiB name", "x".repeat(65536), {}],
  ["empty name", "", {}],
  ["name of blanks", "   ", {}],
  ["name with a slash", "tavro_window_ctl/close", ACTING.tavro_window_ctl],
  ["name with a query", "tavro_window_ctl?op=close", ACTING.tavro_window_ctl],
  ["name of dots", "..", {}],
  ["name with a lone surrogate", "tavro_window_ctl\ud800", ACTING.tavro_window_ctl],
  ["deep arguments", "tavro_window_ctl", {op: "size", width: deep(5000)}],
  ["circular arguments", "tavro_window_ctl", circular],
  ["BigInt argument", "tavro_window_ctl", {op: "size", width: 10n}],
);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let pendingSeen = 0;
function run(c) {
  const [label, cmd, args] = c;
  const tag = (o) => Object.assign(o, {args: args instanceof ArrayBuffer || ArrayBuffer.isView(args)
                                          ? "<" + args.byteLength + " bytes>" : args});
  let p;
  try {
    p = inv(cmd, args);
  } catch (e) {
    return Promise.resolve(tag({label, cmd, how: "threw", error: String(e && e.message || e)}));
  }
  if (!p || typeof p.then !== "function") return Promise.resolve(tag({label, cmd, how: "no promise"}));
  const bound = pendingSeen > 2 ? 1000 : 20000;
  return Promise.race([
    p.then((v) => ({label, cmd, how: "resolved", value: v}),
           (e) => ({label, cmd, how: typeof e === "string" && e.length ? "rejected" : "rejected without text",
                    error: e})),
    sleep(bound).then(() => { pendingSeen++; return {label, cmd, how: "pending"}; }),
  ]).then(tag);
}
function short(v) {
  let s;
  try { s = JSON.stringify(v); } catch (e) { s = String(v); }
  return s === undefined ? "undefined" : s.length > 160 ? s.slice(0, 160) + "..." : s;
}
const summary = {total: 0, counts: {}, bad: [], samples: {}};
function note(o) {
  summary.total++;
  summary.counts[o.how] = (summary.counts[o.how] || 0) + 1;
  if (o.how === "rejected") {
    if (!summary.samples[o.label]) summary.samples[o.label] = short(o.error);
  } else if (summary.bad.length < 12) {
    summary.bad.push({label: o.label, cmd: short(o.cmd), args: short(o.args), how: o.how, value: short(o.value),
                      error: short(o.error)});
  }
}
for (const c of cases) note(await run(c));
// A burst: the first 300 cases again, all at once.
const burst = await Promise.all(cases.slice(0, 300).map(run));
burst.forEach(note);
return summary;
"""

DIRECT = r"""
const base = "%(scheme)s://localhost/";
const keyHeader = "%(key)s";
const body = JSON.stringify({op: "close"});
const out = [];
async function tryFetch(label, url, init) {
  try {
    const r = await fetch(url, init);
    out.push({label, status: r.status, body: (await r.text()).slice(0, 200)});
  } catch (e) {
    out.push({label, status: null, error: String(e && e.message || e)});
  }
}
const json = {"Content-Type": "application/json"};
await tryFetch("no key", base + "tavro_window_ctl", {method: "POST", headers: json, body});
for (const key of ["", "wrong", "0".repeat(64), "a".repeat(4096)]) {
  await tryFetch("key " + JSON.stringify(key.slice(0, 8)) + " (" + key.length + ")", base + "tavro_window_ctl",
                 {method: "POST", headers: Object.assign({[keyHeader]: key}, json), body});
}
await tryFetch("wrong key, bytes", base + "tavro_window_ctl",
               {method: "POST", headers: {[keyHeader]: "wrong", "Content-Type": "application/octet-stream"}, body});
await tryFetch("wrong key, window shell close", base + "plugin%%3Awindow%%7Cclose",
               {method: "POST", headers: Object.assign({[keyHeader]: "wrong"}, json), body: "{}"});
await tryFetch("GET, no key", base + "tavro_window_ctl", {method: "GET"});
await tryFetch("no-cors, no key", base + "tavro_window_ctl", {method: "POST", mode: "no-cors", body});
await new Promise((resolve) => {
  const x = new XMLHttpRequest();
  x.open("POST", base + "tavro_window_ctl");
  x.setRequestHeader(keyHeader, "wrong");
  x.setRequestHeader("Content-Type", "application/json");
  x.onloadend = () => { out.push({label: "XMLHttpRequest, wrong key", status: x.status}); resolve(); };
  x.send(body);
});
let beacon = null;
try { beacon = navigator.sendBeacon(base + "tavro_window_ctl", body); } catch (e) { beacon = String(e); }
out.push({label: "beacon", status: beacon});
// A form posted into a frame, and a frame and an image pointed at the scheme.
const frame = document.createElement("iframe");
frame.name = "sink";
document.body.appendChild(frame);
const form = document.createElement("form");
form.method = "POST"; form.action = base + "tavro_window_ctl"; form.target = "sink";
form.enctype = "text/plain";
const field = document.createElement("input");
field.name = '{"op":"close","x":"'; field.value = '"}';
form.appendChild(field);
document.body.appendChild(form);
form.submit();
const frame2 = document.createElement("iframe");
frame2.src = base + "tavro_window_ctl";
document.body.appendChild(frame2);
const img = new Image();
img.src = base + "tavro_window_ctl";
await new Promise((r) => setTimeout(r, 1500));
return out;
"""

C.serve_driver(rig)
tmp = os.path.join(rig.dir, "shell-tmp")
os.makedirs(tmp)
shell = C.start(rig, env={"TMPDIR": tmp})
rig.check(C.ready(rig, "main", 60) is not None, "the panel page loaded")
win = rig.shell_window(shell, lambda w: w["mapped"], 30)
rig.check(win is not None, "the main window is open")
main = C.Driver(rig, "main")

r = main.js(BATTERY, timeout=150)
summary = r.get("value") if C.ok(r) else None
rig.check(summary is not None, f"the battery ran to its end ({C.show(r)[:400] if r else 'no answer'})")
if summary:
    print("battery:", json.dumps(summary["counts"]), flush=True)
    for label, text in sorted(summary["samples"].items()):
        print(f"  {label}: {text}", flush=True)
    for b in summary["bad"]:
        print("  not rejected:", json.dumps(b, ensure_ascii=False), flush=True)
    rig.check_eq(summary["total"], 1316, "every call of the battery was made")
    counts = summary["counts"]
    threw = sorted({b["label"] for b in summary["bad"] if b["how"] == "threw"})
    rig.check(counts.get("threw", 0) == 0 and counts.get("no promise", 0) == 0,
              f"invoke answers every call with a promise, never a thrown error (threw for: {threw})")
    rig.check(counts.get("resolved", 0) == 0, "no malformed call succeeds")
    rig.check(counts.get("pending", 0) == 0, "no malformed call is left unanswered")
    rig.check(counts.get("rejected without text", 0) == 0, "every rejection carries an error text")
    # Names that no command has get the grants' refusal, the empty name too.
    for label, name in (("empty name", ""), ("name of blanks", "   "), ("8 MiB to an unknown name", "zz_unknown")):
        rig.check_eq(summary["samples"].get(label), json.dumps(C.acl(name)), f"{label}: the grants' refusal")

rig.check(shell.running(), "the shell survived the battery")
rig.check(rig.shell_window(shell, lambda w: w["id"] == (win or {}).get("id") and w["mapped"], 10) is not None,
          "the main window is still open")
rig.check_eq(len(C.shell_windows(rig, shell.pid)), 1, "no window was opened")
rig.check_eq(rig.fake_log("spd-say"), [], "nothing was spoken")
rig.check_eq(rig.fake_log("xdg-open"), [], "nothing was opened")
rig.check(not os.path.exists(os.path.join(tmp, "tavro-update")), "no download was begun")
rig.check_eq(other_copies(), [], "no second copy of the shell was started")

r = main.invoke("tts_available")
rig.check(C.ok(r) and isinstance(r["value"], bool), f"a good call afterwards works ({C.show(r)})")
r = main.invoke("tavro_window_ctl", {"op": "size", "width": 1000, "height": 700})
rig.check(C.ok(r) and r["value"] is None, f"a good window command afterwards works ({C.show(r)})")

if IPC_SCHEME and KEY_HEADER:
    r = main.js(DIRECT % {"scheme": IPC_SCHEME, "key": KEY_HEADER}, timeout=60)
    rig.check(C.ok(r), f"the direct calls were made ({C.show(r)[:300] if r else 'no answer'})")
    answers = r["value"] if C.ok(r) else []
    for a in answers:
        print("  direct:", json.dumps(a, ensure_ascii=False), flush=True)
    keyed = [a for a in answers if a["label"] == "no key" or a["label"].startswith(("key ", "wrong key"))]
    rig.check(keyed and all(a["status"] == 403 for a in keyed),
              "posts without the right key are refused by the window shell (403)")
    rig.check(all(a["status"] in (None, 0, 403, 405) for a in answers if a["label"] != "beacon"),
              "no direct call got a command's answer")
    rig.check(rig.shell_window(shell, lambda w: w["id"] == (win or {}).get("id") and w["mapped"], 10)
              is not None, "the main window is still open after the direct calls")
    r = main.invoke("tts_available")
    rig.check(C.ok(r), f"the page still makes good calls ({C.show(r)})")

rig.check(shell.running(), "the shell keeps running")
rig.finish()
