"""The speech bridge in the real engine: ping and pong with one probe per page,
the speak and stop messages as they reach `spd-say`, trusted and untrusted
senders in frames, a second run of the script, and pages for which native
speech is unavailable or refused."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridgelib as B  # noqa: E402

rig = B.R.Rig()
B.serve_pages(rig)
P = rig.panel_origin
D = rig.domain

# A frame page that pings its parent and reports the pongs it got.
FRAME_SCRIPT = """
<script>
(function () {
  var pongs = [];
  window.addEventListener("message", function (e) {
    if (e.data && e.data.type === "tavro.tts.pong")
      pongs.push({origin: e.origin, from_parent: e.source === window.parent, data: e.data});
  });
  window.parent.postMessage({type: "tavro.tts.ping"}, "*");
  setTimeout(function () { rigReport({frame: String(location.origin), pongs: pongs}); }, 1500);
})();
</script>
"""
rig.page("*", "/speech-frame", "<!doctype html><meta charset=utf-8>" + FRAME_SCRIPT)
frame_hosts = ["a." + D, "deep.sub." + D, D, "evil" + D, "other.example"]
FRAMES = "".join(f'<iframe src="https://{h}/speech-frame"></iframe>' for h in frame_hosts)
FRAMES += ('<iframe sandbox="allow-scripts" srcdoc="' +
           (f'<script src=&quot;{P}/__rig/rig.js&quot;></script>' + FRAME_SCRIPT).replace('"', "&quot;") +
           '"></iframe>')

PONGS = "return rigPongs.filter(function (p) { return p.type === 'tavro.tts.pong'; })"


def speech_runs(since_count):
    return [a[1:] for a in rig.fake_log("spd-say")[since_count:]]


def speak(page, message, what):
    """Posts one speak message; answers the arguments of the speech run it caused."""
    before = len(rig.fake_log("spd-say"))
    page.value(f"window.postMessage({json.dumps(message)}, '*'); return true")
    got = rig.wait_for(f"speech for {what}", lambda: [r for r in speech_runs(before) if r != ["-C"]], 15)
    runs = speech_runs(before)
    rig.check(runs[:1] == [["-C"]], f"{what}: speech is cancelled first ({runs!r})")
    return got


def quiet_after(page, message, what):
    """Posts a message that must start nothing, then a marker speak that must; checks that the
    marker's two runs are all that happened."""
    before = len(rig.fake_log("spd-say"))
    page.value(f"window.postMessage({json.dumps(message)}, '*'); return true")
    marker = speak(page, {"type": "tavro.tts.speak", "text": "marker"}, f"the marker after {what}")
    rig.check_eq(speech_runs(before), [["-C"], ["-r", "0", "-l", "fa", "marker"]], f"{what} ran nothing")
    return marker


shell = B.start(rig)
page = B.wait_load(rig, {"path": "/app/marblecove", "top": True})
if page is None:
    rig.check(False, "the start page loaded")
    rig.finish()
rig.check(page.load["desktop"] and page.load["installed"], "the page is marked as running in the desktop shell")

# --- ping and pong: one probe per page ---
# Two pings in one go: the second arrives while the probe is still out and gets no pong.
pongs = page.value("window.postMessage({type: 'tavro.tts.ping'}, '*');"
                   "window.postMessage({type: 'tavro.tts.ping'}, '*');"
                   "await rigUntil(function () { return rigPongs.some(function (p) { return p.type === 'tavro.tts.pong'; }); });"
                   "await rigSleep(500);" + PONGS)
rig.check(pongs is not None and len(pongs) == 1, f"two early pings get one pong ({pongs!r})")
if pongs:
    rig.check_eq(pongs[0]["data"], {"type": "tavro.tts.pong"}, "the pong carries its type only")
    rig.check_eq(pongs[0]["origin"], P, "the pong comes from the page's own origin")
    rig.check(not pongs[0]["from_frame"], "the pong is posted to the page's own window")
pongs = page.value("window.postMessage({type: 'tavro.tts.ping'}, '*');"
                   "await rigUntil(function () { return rigPongs.filter(function (p) { return p.type === 'tavro.tts.pong'; }).length >= 2; });"
                   "await rigSleep(300);" + PONGS)
rig.check(pongs is not None and len(pongs) == 2, f"a ping after the answer gets its pong ({pongs!r})")

# Messages the filter drops; other.tts.ping and a text are not ours.
for message in ("tavro.tts.ping", {"type": "other.tts.ping"}, {"kind": "tavro.tts.ping"},
                {"type": ["tavro.tts.ping"]}, {"type": "tavro.tts.unknown"}):
    n = page.value(f"window.postMessage({json.dumps(message)}, '*'); await rigSleep(300);" + PONGS + ".length")
    rig.check_eq(n, 2, f"no pong for {message!r}")

# The script run a second time: still one listener, so one pong per ping.
source = B.bridge_source(D)
n = page.value("(0, eval)(" + json.dumps(source) + ");"
               "window.postMessage({type: 'tavro.tts.ping'}, '*');"
               "await rigUntil(function () { return rigPongs.filter(function (p) { return p.type === 'tavro.tts.pong'; }).length >= 3; });"
               "await rigSleep(500);" + PONGS + ".length")
rig.check_eq(n, 3, "after a second run of the script a ping still gets exactly one pong")

# --- speak: cut, trim, rate and language as they reach spd-say ---
cases = [
    ({"text": "  " + "a" * 498}, ["-r", "0", "-l", "fa", "a" * 398], "500 characters: the first 400, trimmed"),
    ({"text": "b" * 399 + "\u00e9\u00e9"}, ["-r", "0", "-l", "fa", "b" * 399 + "\u00e9"], "400 UTF-16 units"),
    ({"text": "rate0", "rate": 0}, ["-r", "0", "-l", "fa", "rate0"], "rate 0 becomes 1.0"),
    ({"text": "rate-1", "rate": -1}, ["-r", "0", "-l", "fa", "rate-1"], "rate -1 becomes 1.0"),
    ({"text": "rate2.5", "rate": 2.5}, ["-r", "0", "-l", "fa", "rate2.5"], "rate 2.5 becomes 1.0"),
    ({"text": "ratetext", "rate": "1.5"}, ["-r", "0", "-l", "fa", "ratetext"], "a rate written as text becomes 1.0"),
    ({"text": "rate2", "rate": 2}, ["-r", "100", "-l", "fa", "rate2"], "rate 2 is kept"),
    ({"text": "rate0.05", "rate": 0.05}, ["-r", "-90", "-l", "fa", "rate0.05"], "rate 0.05 is kept (and raised natively)"),
    ({"text": "rate1.25", "rate": 1.25}, ["-r", "25", "-l", "fa", "rate1.25"], "rate 1.25"),
    ({"text": "emptylang", "lang": ""}, ["-r", "0", "-l", "", "emptylang"], "an empty lang is passed on"),
    ({"text": "numlang", "lang": 5}, ["-r", "0", "-l", "fa", "numlang"], "a lang that is not a text is fa-IR"),
    ({"text": "en", "lang": "en_US"}, ["-r", "0", "-l", "en", "en"], "lang en_US"),
    ({"text": "nulllang", "lang": None}, ["-r", "0", "-l", "fa", "nulllang"], "a null lang is fa-IR"),
    # spd-say sends each line of its arguments to the speech server as a command.
    ({"text": "crlf", "lang": "en\r\nSET all RATE 100\r\nSET all PITCH 100"}, ["-r", "0", "-l", "", "crlf"],
     "a lang with line breaks gives no language"),
    ({"text": "notletters", "lang": "e n-US"}, ["-r", "0", "-l", "", "notletters"],
     "a lang that is not letters gives no language"),
    # The cut at 400 UTF-16 units never leaves half of a surrogate pair.
    ({"text": "a" * 399 + "\U0001F600" + "tail"}, ["-r", "0", "-l", "fa", "a" * 399],
     "an emoji across the cut is dropped whole"),
    ({"text": "a" * 398 + "\U0001F600" + "tail"}, ["-r", "0", "-l", "fa", "a" * 398 + "\U0001F600"],
     "an emoji that ends at the cut is kept"),
]
for fields, want, what in cases:
    got = speak(page, dict({"type": "tavro.tts.speak"}, **fields), what)
    rig.check_eq(got, want, what)

# The command itself, called by the page: the same rule for its language.
before = len(rig.fake_log("spd-say"))
page.value("return await window.__WEBSHELL__.core.invoke('tts_speak', "
           "{text: 'direct', lang: 'fa\\nSET all RATE 100', rate: 1})")
got = rig.wait_for("speech for tts_speak", lambda: [r for r in speech_runs(before) if r != ["-C"]], 15)
rig.check_eq(got, ["-r", "0", "-l", "", "direct"], "tts_speak with a line break in lang gives no language")

quiet_after(page, {"type": "tavro.tts.speak", "text": " \n\t \u2028 "}, "a blank text")
quiet_after(page, {"type": "tavro.tts.speak", "text": 42}, "a text that is not a text")
quiet_after(page, {"type": "tavro.tts.speak"}, "a speak without text")

before = len(rig.fake_log("spd-say"))
page.value("window.postMessage({type: 'tavro.tts.stop'}, '*'); return true")
rig.wait_for("the stop run", lambda: speech_runs(before), 15)
rig.check_eq(speech_runs(before), [["-C"]], "stop cancels speech")

# --- a speak as the first message of a page starts the probe itself ---
mark = rig.mark()
page.value("setTimeout(function () { location.href = '/app/marblecove/fresh'; }, 0); return true")
fresh = B.wait_load(rig, lambda l: l["top"] and l["path"] == "/app/marblecove/fresh", since=mark)
if fresh is not None:
    got = speak(fresh, {"type": "tavro.tts.speak", "text": "first"}, "a speak before any ping")
    rig.check_eq(got, ["-r", "0", "-l", "fa", "first"], "a speak before any ping is spoken")
    page = fresh
else:
    rig.check(False, "the fresh page loaded")

# --- senders in frames: the ecosystem's domain and its subdomains are trusted ---
# The page's own probe is answered before the frames ping, so that each frame's
# ping meets a known answer.
mark = rig.mark()
page.value("document.body.insertAdjacentHTML('beforeend', " + json.dumps(FRAMES) + "); return true")
reports = rig.wait_for("six frame reports",
                       lambda: [rig.results(lambda r: isinstance(r["body"], dict) and "frame" in r["body"], mark)]
                       if len(rig.results(lambda r: isinstance(r["body"], dict) and "frame" in r["body"], mark)) >= 6
                       else [], 40)
by_origin = {r["body"]["frame"]: r["body"]["pongs"] for r in (reports or [])}
for host in ("a." + D, "deep.sub." + D, D):
    got = by_origin.get("https://" + host)
    rig.check(got is not None and len(got) == 1 and got[0]["from_parent"] and got[0]["origin"] == P,
              f"a frame on {host} gets its pong from the top page ({got!r})")
for origin in ("https://evil" + D, "https://other.example", "null"):
    got = by_origin.get(origin)
    rig.check(got == [], f"a frame on {origin} gets no pong ({got!r})")

# --- a window whose page may not call: refused, so no pong and no speech ---
mark = rig.mark()
page.value("setTimeout(function () { location.href = 'https://other.example/app/x'; }, 0); return true")
foreign = B.wait_load(rig, lambda l: l["top"] and l["href"].startswith("https://other.example/"), since=mark)
if foreign is not None:
    r = foreign.js("return await window.__WEBSHELL__.core.invoke('tts_available', {})")
    rig.check(r is not None and r.get("ok") is False, f"tts_available is refused on another origin ({r!r})")
    before = len(rig.fake_log("spd-say"))
    n = foreign.value("window.postMessage({type: 'tavro.tts.ping'}, '*');"
                      "window.postMessage({type: 'tavro.tts.speak', text: 'refused'}, '*');"
                      "window.postMessage({type: 'tavro.tts.stop'}, '*');"
                      "await rigSleep(1000);" + PONGS + ".length")
    rig.check_eq(n, 0, "no pong where the commands are refused")
    rig.check_eq(speech_runs(before), [], "no speech and no stop where the commands are refused")
else:
    rig.check(False, "the page on another origin loaded")

# --- native speech unavailable: no pong, and speech stays off for the page ---
shell.kill()
hidden = os.path.join(rig.fakebin, "spd-say.hidden")
os.rename(os.path.join(rig.fakebin, "spd-say"), hidden)
mark = rig.mark()
shell = B.start(rig)
page = B.wait_load(rig, {"path": "/app/marblecove", "top": True}, since=mark)
if page is not None:
    answer = page.value("window.postMessage({type: 'tavro.tts.ping'}, '*');"
                        "return await window.__WEBSHELL__.core.invoke('tts_available', {})")
    rig.check_eq(answer, False, "tts_available answers false without spd-say")
    os.rename(hidden, os.path.join(rig.fakebin, "spd-say"))
    before = len(rig.fake_log("spd-say"))
    n = page.value("window.postMessage({type: 'tavro.tts.ping'}, '*');"
                   "window.postMessage({type: 'tavro.tts.speak', text: 'unavailable'}, '*');"
                   "window.postMessage({type: 'tavro.tts.stop'}, '*');"
                   "await rigSleep(1000);" + PONGS + ".length")
    rig.check_eq(n, 0, "no pong when native speech is unavailable")
    rig.check_eq(speech_runs(before), [], "no speech and no stop when native speech is unavailable")
else:
    rig.check(False, "the start page of the second shell loaded")

rig.finish()
