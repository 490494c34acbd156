"""Deeply nested call bodies from the panel page. The body of the probe that
once ended the shell, {"a":[[[...60,000 deep...]]],"b":0} to tts_available, is
sent straight at the call scheme with the shell's call key (read from the
shell's memory, as a page that had got hold of it would send it: the page API
itself cannot make a body that deep); it is refused as a body that is not JSON
and the shell keeps running. Through the page API, a body at the deepest level
taken still reaches its command, one level more is refused, and an event
payload near the limit reaches the page's listener whole."""

import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faultlib as F  # noqa: E402

C = F.C
rig = F.R.Rig()

# Levels of nesting the window shell reads; a body deeper than that is refused.
LIMIT = 512
NOT_JSON = "invalid args for command `tts_available`: the body is not JSON"


def channel():
    """The call scheme and key header, read from the window shell's source."""
    path = os.path.join(rig.src, "..", "..", "platform", "webshell", "internal.h")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return tuple(re.search(name + r'\s*=\s*"([^"]+)"', text).group(1) for name in ("kIpcScheme", "kKeyHeader"))


def call_key(pid):
    """The call key in the page-API script that the shell holds, found in its writable memory."""
    found = re.compile(rb'var KEY = "([0-9a-f]{64})"')
    with open(f"/proc/{pid}/maps", encoding="utf-8") as maps, open(f"/proc/{pid}/mem", "rb", 0) as mem:
        for line in maps:
            span, perms = line.split()[:2]
            start, end = (int(x, 16) for x in span.split("-"))
            if not perms.startswith("rw") or end - start > 1 << 30:
                continue
            try:
                mem.seek(start)
                m = found.search(mem.read(end - start))
            except (OSError, OverflowError, ValueError):
                continue
            if m:
                return m.group(1).decode()
    return None


RAW = r"""
const n = 60000;
const body = '{"a":' + "[".repeat(n) + "]".repeat(n) + ',"b":0}';
const headers = {"Content-Type": "application/json"};
headers[%(header)s] = %(key)s;
try {
  const r = await fetch(%(url)s, {method: "POST", headers, body});
  return {status: r.status, answer: await r.json()};
} catch (e) {
  return {failed: String(e && e.message || e)};
}
"""

API = r"""
const deep = (n) => { let v = 1; for (let i = 0; i < n; i++) v = [v]; return v; };
const depth = (v) => { let n = 0; while (Array.isArray(v)) { v = v[0]; n++; } return n; };
const api = window.__WEBSHELL__;
const settle = (p) => p.then((v) => ({ok: true, value: v}), (e) => ({ok: false, error: e}));
const out = {};
// Inside an object with a key after it: the object is one level, the arrays the rest.
out.limit = await settle(api.core.invoke("tts_available", {a: deep(%(limit)d - 1), b: 0}));
out.over = await settle(api.core.invoke("tts_available", {a: deep(%(limit)d), b: 0}));
// The payload sits in the call's object, two levels above its arrays.
let heard = null;
const stop = await api.event.listen("deep-payload", (e) => { heard = e.payload; });
out.emit = await settle(api.event.emit("deep-payload", {p: deep(%(limit)d - 3), after: "x"}));
const start = Date.now();
while (heard === null && Date.now() - start < 10000) await new Promise((r) => setTimeout(r, 25));
out.heard = heard === null ? null : {depth: depth(heard.p), after: heard.after};
await stop();
return out;
"""

shell, main = C.open_main(rig)
scheme, header = channel()
key = call_key(shell.pid)
rig.check(key is not None, "the call key was found in the shell's memory")
if key:
    r = main.js(RAW % {"header": json.dumps(header), "key": json.dumps(key),
                       "url": json.dumps(scheme + "://localhost/tts_available")}, timeout=60)
    rig.check(C.ok(r), f"the 60,000-deep body was sent ({C.show(r)[:300] if r else 'no answer'})")
    rig.check_eq(r["value"] if C.ok(r) else None, {"status": 400, "answer": NOT_JSON},
                 "a 60,000-deep body with a key after it is refused as not JSON")
rig.check(shell.running(), "the shell keeps running after the deep body")

r = main.js(API % {"limit": LIMIT}, timeout=60)
rig.check(C.ok(r), f"the calls at the limit were made ({C.show(r)[:300] if r else 'no answer'})")
out = r["value"] if C.ok(r) else {}
rig.check(out.get("limit", {}).get("ok") is True and isinstance(out["limit"].get("value"), bool),
          f"a body at the deepest level taken reaches the command ({out.get('limit')})")
rig.check_eq(out.get("over"), {"ok": False, "error": NOT_JSON}, "one level more is refused")
rig.check_eq(out.get("emit"), {"ok": True, "value": None}, "a deep event payload is taken")
rig.check_eq(out.get("heard"), {"depth": LIMIT - 3, "after": "x"}, "the listener hears the deep payload whole")

rig.check(shell.running(), "the shell keeps running")
r = main.invoke("tts_available")
rig.check(C.ok(r) and isinstance(r["value"], bool), f"a good call afterwards works ({C.show(r)})")
rig.finish()
