"""Shared pieces of the command scenarios: a driver page and its Python side.

The driver page runs in a real window of the shell. It polls its own origin
for the next step at /cmdq/<queue>/<n> (the queue name is the page's "q" query
value, "main" when there is none) and runs it: either a command through
window.__WEBSHELL__.core.invoke, or a small script. Each outcome is posted
to the fake server with rigReport as {step, ok, value | error, href}. So the
scenario decides every step from Python and looks at the X server between
steps, and nothing in the page runs on a timer of its own.

    import cmdlib
    rig = R.Rig()
    cmdlib.serve_driver(rig)
    shell = cmdlib.start(rig)
    main = cmdlib.Driver(rig, "main")
    r = main.invoke("tts_available")      # {"ok": True, "value": ...}
    r = main.js("return innerWidth")
"""

import json
import os
import sys

sys.path.insert(0, os.environ.get("RIG_SRC", os.path.join(os.path.dirname(__file__), "..", "..")))
import rig as R  # noqa: E402

DRIVER_HTML = """<!doctype html><html><head><meta charset=utf-8><title>driver</title></head>
<body>driver
<script>
(function () {
  var q = new URLSearchParams(location.search).get("q") || "main";
  var n = 0;
  function text(e) {
    if (typeof e === "string") return e;
    return String((e && e.message) || e);
  }
  function run(item) {
    var rec = {step: item.step, href: location.href};
    var p;
    try {
      if (item.js) p = (0, eval)("(async function () {" + item.js + "\\n})()");
      else p = window.__WEBSHELL__.core.invoke(item.cmd, item.args === null ? undefined : item.args);
    } catch (e) {
      p = Promise.reject(e);
    }
    return Promise.resolve(p).then(function (v) {
      rec.ok = true;
      rec.value = v === undefined ? null : v;
    }, function (e) {
      rec.ok = false;
      rec.error = text(e);
    }).then(function () {
      return rigReport(rec);
    });
  }
  function poll() {
    fetch("/cmdq/" + q + "/" + n, {cache: "no-store"}).then(function (r) {
      return r.ok ? r.json() : null;
    }).catch(function () { return null; }).then(function (item) {
      if (!item) { setTimeout(poll, 100); return; }
      n += 1;
      // A step that does not settle (one that closes this window) must not
      // hold up later steps of other pages; the next fetch starts at once.
      run(item);
      setTimeout(poll, 0);
    });
  }
  rigReport({step: q + "-ready", href: location.href, top: window.top === window,
             api: typeof window.__WEBSHELL__, panel_url: window.__QX_PANEL_URL === undefined ? null : window.__QX_PANEL_URL,
             boot_lang: window.__QX_BOOT_LANG === undefined ? null : window.__QX_BOOT_LANG,
             w: innerWidth, h: innerHeight});
  poll();
})();
</script>
</body></html>
"""


def serve_driver(rig, host="*", path="/app/marblecove*"):
    """Serves the driver page on every host (or `host`) under `path`."""
    rig.page(host, path, DRIVER_HTML)


def start(rig, args=(), env=None):
    """Starts the shell with shared sign-in switched off (the commands here do not need it)."""
    e = {"TAVRO_SHARED_SIGNIN": "0"}
    e.update(env or {})
    return rig.start_shell(list(args), env=e)


def ready(rig, queue, timeout=60):
    """The ready report of the driver page of `queue`, or None."""
    r = rig.wait_result(lambda r: r["body"].get("step") == queue + "-ready", timeout)
    return r["body"] if r else None


def open_main(rig):
    """Serves the driver page, starts the shell and checks that its page loaded in
    "main"; gives the shell's process and the main window's driver."""
    serve_driver(rig)
    shell = start(rig)
    rig.check(ready(rig, "main") is not None, "the panel page loaded in main")
    return shell, Driver(rig, "main")


class Driver:
    """The Python end of one driver page's queue."""

    def __init__(self, rig, queue):
        self.rig = rig
        self.queue = queue
        self.n = 0

    def _push(self, item, timeout, wait=True):
        step = f"{self.queue}-{self.n}"
        item = dict(item, step=step)
        self.rig.route("*", f"/cmdq/{self.queue}/{self.n}", status=200, json=item,
                       headers={"Cache-Control": "no-store"})
        self.n += 1
        if not wait:
            return step
        r = self.rig.wait_result(lambda r: r["body"].get("step") == step, timeout)
        return r["body"] if r else None

    def invoke(self, cmd, args=None, timeout=20, wait=True):
        return self._push({"cmd": cmd, "args": args}, timeout, wait)

    def js(self, code, timeout=20, wait=True):
        return self._push({"js": code}, timeout, wait)

    def result(self, step, timeout=20):
        r = self.rig.wait_result(lambda r: r["body"].get("step") == step, timeout)
        return r["body"] if r else None


def ok(r):
    return r is not None and r.get("ok") is True


def failed_with(r, text):
    return r is not None and r.get("ok") is False and r.get("error") == text


def acl(cmd):
    return f"Command {cmd} not allowed by ACL"


def show(r):
    return json.dumps(r, ensure_ascii=False)


def shell_windows(rig, pid):
    """The mapped top-level windows of one shell process."""
    return [w for w in rig.windows() if w.get("pid") == pid and w.get("mapped")]
