"""Shared pieces of the bridge scenarios: a page that reports each of its loads
and then runs the steps that the scenario gives it.

Every load of a bridge page reports {"load": {...}} (its address, referrer,
whether it is the top frame, what session storage holds under the scope
guard's key, the history length, a random id of this load). The scenario then
hands that one load steps through /bq/<id>/<n>, so a step can never be run by
a later document by mistake. A step is the body of an async function; its
outcome comes back as {"step": ..., "ok": ..., "value" | "error": ...}.

    import bridgelib as B
    rig = B.R.Rig()
    B.serve_pages(rig)
    shell = B.start(rig)
    page = B.wait_load(rig, lambda l: l["path"] == "/app/marblecove")
    r = page.js("return location.href")
"""

import json
import os
import sys

sys.path.insert(0, os.environ.get("RIG_SRC", os.path.join(os.path.dirname(__file__), "..", "..")))
import rig as R  # noqa: E402

SCOPE_KEY = "tavro.scope.bounce"

PAGE_SCRIPT = """
<script>
(function () {
  var id = Math.random().toString(36).slice(2) + Date.now().toString(36);
  var record;
  try { record = sessionStorage.getItem("tavro.scope.bounce"); } catch (e) { record = "(throws)"; }
  window.rigPongs = [];
  window.addEventListener("message", function (e) {
    var d = e.data;
    if (d && typeof d === "object") window.rigPongs.push({type: d.type, origin: e.origin, from_frame: e.source !== window, data: d});
  });
  rigReport({load: {id: id, href: location.href, path: location.pathname, referrer: document.referrer,
                    top: window.top === window, record: record, history: history.length,
                    desktop: window.__TAVRO_DESKTOP__ === true, installed: window.__TAVRO_DESKTOP_BRIDGE_INSTALLED__ === true,
                    guard: window.__QX_SCOPE_GUARD__ === true, scope_target: typeof window.__qxScopeTarget,
                    panel_url: typeof window.__QX_PANEL_URL === "string" ? window.__QX_PANEL_URL : null}});
  if (window.top !== window) return;  // frames only report
  var n = 0;
  function run(item) {
    var rec = {step: item.step};
    var p;
    try { p = (0, eval)("(async function () {" + item.js + "\\n})()"); } catch (e) { p = Promise.reject(e); }
    return Promise.resolve(p).then(function (v) { rec.ok = true; rec.value = v === undefined ? null : v; },
                                   function (e) { rec.ok = false; rec.error = String((e && e.message) || e); })
      .then(function () { return rigReport(rec); });
  }
  function poll() {
    fetch("/bq/" + id + "/" + n, {cache: "no-store"}).then(function (r) { return r.ok ? r.json() : null; })
      .catch(function () { return null; }).then(function (item) {
        if (!item) { setTimeout(poll, 100); return; }
        n += 1;
        run(item);
        setTimeout(poll, 0);
      });
  }
  poll();
})();
</script>
"""

# Page-side helpers available to steps.
HELPERS = """
window.rigSleep = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
window.rigUntil = async function (cond, ms) {
  var end = Date.now() + (ms || 10000);
  while (!cond()) { if (Date.now() > end) return false; await rigSleep(20); }
  return true;
};
"""


def page_html(body=""):
    return ("<!doctype html><html><head><meta charset=utf-8><title>bridge</title></head><body>"
            + body + PAGE_SCRIPT + "<script>" + HELPERS + "</script></body></html>")


def serve_pages(rig, host="*", body=""):
    """Serves the bridge page for every path of `host` (the newest route wins)."""
    rig.page(host, "/*", page_html(body))


def start(rig, args=(), env=None, fakebin=True):
    e = {"TAVRO_SHARED_SIGNIN": "0"}
    e.update(env or {})
    return rig.start_shell(list(args), env=e, fakebin=fakebin)


def loads(rig, pred=None, since=None):
    out = []
    for r in rig.results(lambda r: isinstance(r["body"], dict) and "load" in r["body"], since):
        load = dict(r["body"]["load"], time=r["time"], origin=r["origin"])
        if pred is None or R.matches(pred, load):
            out.append(load)
    return out


class Page:
    """One load of a bridge page, driven step by step."""

    def __init__(self, rig, load):
        self.rig = rig
        self.load = load
        self.id = load["id"]
        self.n = 0
        origin = load["href"].split("/", 3)
        self.host = origin[2].split(":")[0]

    def js(self, code, timeout=20):
        step = f"{self.id}-{self.n}"
        self.rig.route(self.host, f"/bq/{self.id}/{self.n}", status=200, json={"step": step, "js": code},
                       headers={"Cache-Control": "no-store"})
        self.n += 1
        r = self.rig.wait_result(lambda r: isinstance(r["body"], dict) and r["body"].get("step") == step, timeout)
        return r["body"] if r else None

    def value(self, code, timeout=20):
        r = self.js(code, timeout)
        if r is None or not r.get("ok"):
            self.rig.check(False, f"step ran: {code[:60]!r} -> {r!r}")
            return None
        return r["value"]


def wait_load(rig, pred=None, timeout=40, since=None):
    """The first page load matching pred (a dict or callable on the load record), as a Page."""
    def found():
        return loads(rig, pred, since)
    found.__name__ = "a page load matching " + (json.dumps(pred) if isinstance(pred, dict) else
                                                getattr(pred, "__name__", "predicate"))
    load = rig.wait_for(found.__name__, found, timeout)
    return Page(rig, load) if load else None


def stays(rig, page, since):
    """True when `page` still answers a step and no other top-level load came after `since`."""
    r = page.js("return location.href")
    later = [l for l in loads(rig, since=since) if l["top"] and l["id"] != page.id]
    return r is not None and r.get("ok") is True and not later


def bridge_source(domain):
    """The page script as the shell embeds it (for running it a second time in a page)."""
    path = os.path.join(os.environ.get("RIG_SRC", ""), "..", "..", "scripts", "desktop_bridge.js")
    with open(path, encoding="utf-8") as f:
        return f.read().replace("@ECOSYSTEM_DOMAIN@", domain)
