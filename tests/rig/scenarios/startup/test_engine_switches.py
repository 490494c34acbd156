"""The two engine switches are set to 1 only where they are unset; the engine's
processes (started by the shell) show what the shell set."""

import os
import sys

sys.path.insert(0, os.environ.get("RIG_SRC", os.path.join(os.path.dirname(__file__), "..", "..")))
import rig as R  # noqa: E402

rig = R.Rig()
DMABUF, COMPOSITING = "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"
rig.page(rig.panel_host, "/app/marblecove", "<script>rigReport({up: 1});</script>")

CASES = [
    ("both unset", {}, "1", "1"),
    ("empty is left empty", {DMABUF: ""}, "", "1"),
    ("0 and other values are left alone", {DMABUF: "0", COMPOSITING: "yes"}, "0", "yes"),
    ("only the second set", {COMPOSITING: "0"}, "1", "0"),
]

for name, env, want_dmabuf, want_compositing in CASES:
    print(f"--- {name}: {env!r}", flush=True)
    since = rig.mark()
    e = {DMABUF: None, COMPOSITING: None, "TAVRO_SHARED_SIGNIN": "0"}
    e.update(env)
    shell = rig.start_shell(env=e, name="shell-" + name.replace(" ", "-"))
    # Once the page has reported, the engine's processes are running.
    rig.check(rig.wait_result(lambda r: True, 30, since) is not None, f"{name}: the page loads")
    envs = [x for x in (shell.environ(p) for p in shell.children(recursive=True)) if x is not None]
    engine = [x for x in envs if COMPOSITING in x or DMABUF in x]
    rig.check(engine, f"{name}: the engine's processes are found ({len(envs)} descendants)")
    got = sorted({(x.get(DMABUF), x.get(COMPOSITING)) for x in engine})
    rig.check_eq(got, [(want_dmabuf, want_compositing)], f"{name}: the switches as the engine sees them")
    shell.kill()

rig.finish()
