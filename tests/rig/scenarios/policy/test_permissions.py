"""The main window's permission policy in the real engine: camera/microphone and
location are granted to pages on the panel host (any port), notifications are
refused there, and every request is refused once the window shows another host.

The engine asks for a user-media permission only when a capture device exists;
in a world without one, getUserMedia fails before any request, so the
microphone is checked only when the world has a device (the decision itself is
covered by the unit tests of the policy)."""

import os
import sys

sys.path.insert(0, os.environ.get("RIG_SRC", os.path.join(os.path.dirname(__file__), "..", "..")))
import rig as R  # noqa: E402

# Asks for the three permissions in turn and reports how each ended, then
# goes on to the address in the "next" query value, if any.
PROBE = """<!doctype html><html><head><meta charset=utf-8></head><body>probe
<script>
(async function () {
  var out = {probe: new URLSearchParams(location.search).get("probe"), href: location.href};
  try {
    var s = await navigator.mediaDevices.getUserMedia({audio: true});
    s.getTracks().forEach(function (t) { t.stop(); });
    out.media = "granted";
  } catch (e) {
    out.media = String(e && e.name);
  }
  out.geo = await new Promise(function (resolve) {
    try {
      navigator.geolocation.getCurrentPosition(function () { resolve("position"); },
        function (e) { resolve("error" + e.code); }, {timeout: 5000});
    } catch (e) {
      resolve("throw:" + e.name);
    }
  });
  try {
    out.notify = await Notification.requestPermission();
  } catch (e) {
    out.notify = "throw:" + e.name;
  }
  await rigReport(out);
  var next = new URLSearchParams(location.search).get("next");
  if (next) location.href = next;
})();
</script></body></html>"""

rig = R.Rig()
for host in (rig.panel_host, "other.example"):
    rig.page(host, "/app/marblecove/probe", PROBE)

other = rig.url("other.example", "/app/marblecove/probe?probe=other")
start = rig.url(rig.panel_host, "/app/marblecove/probe?probe=panel&next=" + other.replace("&", "%26"))


NO_DEVICE = ("NotFoundError", "OverconstrainedError")
has_device = None


def media_checked(r):
    global has_device
    if has_device is None and r is not None:
        has_device = r["body"]["media"] not in NO_DEVICE
        if not has_device:
            print(f"no capture device in this world ({r['body']['media']}): user media not checked", flush=True)
    return bool(has_device)


def granted_on_panel(r, where):
    # Denied media ends in NotAllowedError, denied location in error code 1
    # (PERMISSION_DENIED); a granted location request still fails here for want
    # of a location service, with code 2.
    if media_checked(r):
        rig.check(r["body"]["media"] == "granted", f"{where}: microphone granted ({r['body'].get('media')})")
    rig.check(r is not None and r["body"]["geo"] != "error1",
              f"{where}: location not refused ({r and r['body'].get('geo')})")
    rig.check(r is not None and r["body"]["notify"] == "denied",
              f"{where}: notification refused ({r and r['body'].get('notify')})")


def refused_everything(r, where):
    if media_checked(r):
        rig.check(r["body"]["media"] == "NotAllowedError", f"{where}: microphone refused ({r['body'].get('media')})")
    rig.check(r is not None and r["body"]["geo"] == "error1",
              f"{where}: location refused ({r and r['body'].get('geo')})")
    rig.check(r is not None and r["body"]["notify"] == "denied",
              f"{where}: notification refused ({r and r['body'].get('notify')})")


shell = rig.start_shell([start])
granted_on_panel(rig.wait_result({"probe": "panel"}, 60), "panel page")
# The decision follows the window's current address, not the start address.
refused_everything(rig.wait_result({"probe": "other"}, 60), "after navigating to another host")
shell.kill()

# Another port of the panel host is the panel host.
since = rig.mark()
shell = rig.start_shell([rig.url(rig.panel_host, "/app/marblecove/probe?probe=port", port=8443)])
granted_on_panel(rig.wait_result({"probe": "port"}, 60, since), "panel host on port 8443")
shell.kill()

# A start address with its scheme in capitals: the policy is keyed to the start
# address, so none is connected, although the shared sign-in's hand-off opens
# the window on the panel page itself; the engine's own handling refuses.
R.store_signin_record(R.signin_record_text("rt-" + "Kp7" * 10, "user-1", 1000))
since = rig.mark()
caps = "HTTPS://" + rig.panel_host + "/app/marblecove/probe?probe=caps"
shell = rig.start_shell([caps])
r = rig.wait_result({"probe": "caps"}, 60, since)
rig.check(r is not None and r["body"]["href"].startswith(f"https://{rig.panel_host}/"),
          f"the hand-off opened the panel host ({r and r['body'].get('href')})")
refused_everything(r, "start address with a capital scheme")
shell.kill()

rig.finish()
