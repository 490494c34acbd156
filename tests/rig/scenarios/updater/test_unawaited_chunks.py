"""Update pieces that the page sends one after another without awaiting each
answer are written in the order they were sent: the download's bytes are the
pieces in that order, and each answer counts the bytes up to its own piece."""

import base64
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import updlib as U  # noqa: E402

C = U.C
rig = U.R.Rig()
PIECES = 48
SIZE = 96 * 1024

C.serve_driver(rig)
shell = U.start(rig, os.path.join(rig.dir, "installer.ran"))
rig.check(C.ready(rig, "main") is not None, "the panel page loaded in main")
main = C.Driver(rig, "main")
r = main.invoke("tavro_update_begin", {"filename": "order.deb", "total": PIECES * SIZE})
rig.check(C.ok(r), f"begin ({C.show(r)})")
path = r["value"] if C.ok(r) else None

# Piece i is SIZE bytes of the value i; all are sent before any answer is read.
SEND_JS = f"""
  const inv = window.__WEBSHELL__.core.invoke;
  const calls = [];
  for (let i = 0; i < {PIECES}; i++) {{
    const piece = String.fromCharCode(i).repeat({SIZE});
    calls.push(inv("tavro_update_chunk", {{data: btoa(piece)}}));
  }}
  return await Promise.all(calls);
"""
r = main.js(SEND_JS, timeout=60)
rig.check(C.ok(r), f"every piece is answered ({C.show(r)[:200]})")
rig.check_eq(r["value"] if C.ok(r) else None, [SIZE * (i + 1) for i in range(PIECES)],
             "each answer counts the bytes up to its own piece")
want = b"".join(bytes([i]) * SIZE for i in range(PIECES))
got = None
if path and os.path.exists(path):
    with open(path, "rb") as f:
        got = f.read()
rig.check(got == want, "the file holds the pieces in the order they were sent" +
          ("" if got is None else f" (first piece out of place: "
           f"{next((i for i in range(PIECES) if got[i * SIZE:(i + 1) * SIZE] != want[i * SIZE:(i + 1) * SIZE]), None)})"))
rig.finish()
