"""The scope guard in the real engine: its pure target rule (`__qxScopeTarget`),
the bounce back to the start address with its loop guard in session storage,
the address-count fallback, and every page that it must leave alone."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridgelib as B  # noqa: E402

rig = B.R.Rig()
B.serve_pages(rig)
P = rig.panel_origin
START = rig.panel_address  # https://<panel host>/app/marblecove?standalone=1&sv=1.0.0.13
# A panel page with a frame that shows the launcher's root.
rig.page(rig.panel_host, "/app/marblecove/frames", B.page_html('<iframe src="/"></iframe>'))

shell = B.start(rig)
page = B.wait_load(rig, {"path": "/app/marblecove", "top": True})
if page is None:
    rig.check(False, "the start page loaded")
    rig.finish()
first = page.load
rig.check_eq(first["href"], START, "the main window opened the start address")
rig.check(first["guard"] and first["desktop"] and first["installed"], "both parts installed in the top frame")
rig.check_eq(first["scope_target"], "function", "__qxScopeTarget is exported")
rig.check_eq(first["panel_url"], START, "__QX_PANEL_URL holds the start address")
rig.check_eq(first["record"], None, "no bounce record at the start")

# --- the target rule, run by the engine's own URL parser ---
cases = [
    # (start, here, referrer, expected)
    (START, P + "/", "", START),
    (START, P, "", START),
    (START, P + "/#top", "", START),
    (START, P + "/index.htm", "", START),
    (START, P + "/index.html", "", START),
    (START, P + "/home", "", START),
    (START, P + "/index.php", "", ""),
    (START, P + "/Home", "", ""),
    (START, P + "/home/", "", ""),
    (START, P + "/app/marblecove", "", ""),
    (START, P + "/app/marblecove/level/2", P + "/", ""),
    (START, P + "/app/marblecove2", "", ""),
    (START, P + "/app/marblecove2", P + "/", START),
    (START, P + "/app/other-package", P + "/", START),
    (START, P + "/app/other-package", P + "/index.html?x=1", START),
    (START, P + "/app/other-package", P + "/app/marblecove", ""),
    (START, P + "/app/other-package", "", ""),
    (START, P + "/app/other-package", "not an address", ""),
    (START, P + "/app/other-package", "https://other.example/", ""),
    (START, P + "/?auth=1&next=/x", "", ""),
    (START, P + "/?ticket=", "", ""),
    (START, P + "/?share", "", ""),
    (START, P + "/app/x?tavro_sso=1", P + "/", ""),
    (START, P + "/?other=1", "", START),
    (START, "https://other.example/", "", ""),
    (START, "http://" + rig.panel_host + "/", "", ""),
    (START, P + ":8443/", "", ""),
    (P + "/app/browser?standalone=1", P + "/", "", ""),
    (P + "/app/browser/deep", P + "/", "", ""),
    (P + "/app/browsers", P + "/", "", P + "/app/browsers"),
    (P + "/", P + "/", "", ""),
    (P + "/app/", P + "/", "", ""),
    ("https://" + rig.panel_host.upper() + "/app/marblecove", P + "/", "", P + "/app/marblecove"),
    ("no address", P + "/", "", ""),
    (START, "no address", "", ""),
]
got = page.value("return (" + json.dumps([c[:3] for c in cases]) +
                 ").map(function (c) { return window.__qxScopeTarget(c[0], c[1], c[2]); })")
if got is not None:
    for case, answer in zip(cases, got):
        rig.check_eq(answer, case[3], f"__qxScopeTarget{case[:3]!r}")


def go(page, address):
    """Navigates the page's window to `address`; answers the time mark before it."""
    mark = rig.mark()
    page.js(f"setTimeout(function () {{ location.href = {json.dumps(address)}; }}, 0); return true")
    return mark


def next_start_page(since, what):
    p = B.wait_load(rig, lambda l: l["top"] and l["path"] == "/app/marblecove", since=since)
    rig.check(p is not None, what)
    return p


def record_of(load):
    try:
        return json.loads(load["record"]) if load["record"] else None
    except ValueError:
        return load["record"]


# --- three bounces from the launcher's root, then it stays ---
for n in (1, 2, 3):
    mark = go(page, P + "/")
    page = next_start_page(mark, f"bounce {n}: back on the start page")
    if page is None:
        rig.finish()
    rec = record_of(page.load)
    rig.check_eq(page.load["href"], START, f"bounce {n} replaced the page by the start address")
    rig.check(isinstance(rec, dict) and rec.get("n") == n and isinstance(rec.get("t"), (int, float)),
              f"bounce {n}: the record counts {n} ({page.load['record']!r})")
    if rec and isinstance(rec, dict):
        rig.check_eq(list(rec.keys()), ["n", "t"], f"bounce {n}: the record's keys in order")
    # Each round pushes the launcher page; the bounce replaces it instead of adding one.
    rig.check_eq(page.load["history"], n + 1, f"bounce {n} replaced the launcher page (no new history entry)")

mark = go(page, P + "/")
root = B.wait_load(rig, lambda l: l["top"] and l["path"] == "/", since=mark)
rig.check(root is not None and B.stays(rig, root, mark), "a fourth arrival within 15 s stays on the launcher")
if root is None:
    rig.finish()
rig.check(record_of(root.load).get("n") == 3, f"the record is unchanged ({root.load['record']!r})")

# Running the page script a second time in this document installs nothing: with
# the record gone, a second install would bounce at once.
root.value(f"sessionStorage.removeItem({json.dumps(B.SCOPE_KEY)}); return true")
again = root.value("(0, eval)(" + json.dumps(B.bridge_source(rig.domain)) + "); return typeof window.__qxScopeTarget")
rig.check_eq(again, "function", "a second run keeps the exported function")
rig.check(B.stays(rig, root, mark), "a second run of the script neither installs again nor navigates")
rig.check_eq(root.value(f"return sessionStorage.getItem({json.dumps(B.SCOPE_KEY)})"), None,
             "a second run writes no record")

# --- a record older than 15 s, or malformed, counts 0 ---
page = root
for stored, what in ((json.dumps({"n": 7, "t": 0}), "a stale record"),
                     ('{"n":"2","t":"x"}', "a record with texts for numbers"),
                     ("[3]", "a record that is not an object"),
                     ("null", "a null record")):
    page.value(f"sessionStorage.setItem({json.dumps(B.SCOPE_KEY)}, {json.dumps(stored)}); return true")
    mark = go(page, P + "/home")
    page = next_start_page(mark, f"{what}: bounced")
    if page is None:
        rig.finish()
    rec = record_of(page.load)
    rig.check(isinstance(rec, dict) and rec.get("n") == 1, f"{what} counts 0, now n=1 ({page.load['record']!r})")

# --- a record that is not JSON: the count moves into the address ---
page.value(f"sessionStorage.setItem({json.dumps(B.SCOPE_KEY)}, '{{oops'); return true")
mark = go(page, P + "/")
page = next_start_page(mark, "fallback: first bounce")
if page is None:
    rig.finish()
rig.check_eq(page.load["href"], START + "&qxb=1", "fallback: the start address with qxb=1")
rig.check_eq(page.load["record"], "{oops", "fallback: the stored text is left as it was")
mark = go(page, P + "/?qxb=1")
page = next_start_page(mark, "fallback: second bounce")
if page is None:
    rig.finish()
rig.check_eq(page.load["href"], START + "&qxb=2", "fallback: the start address with qxb=2")
mark = go(page, P + "/?qxb=2")
root = B.wait_load(rig, lambda l: l["top"] and l["path"] == "/", since=mark)
rig.check(root is not None and B.stays(rig, root, mark), "fallback: an address with qxb=2 stays")
if root is None:
    rig.finish()

# --- session storage that refuses the write (full): the address count as well ---
# The fallback count of the bounces above is also kept with the window's name
# for 15 s; a fresh name starts this count from 0.
full = root.value(f"""
  window.name = "";
  sessionStorage.removeItem({json.dumps(B.SCOPE_KEY)});
  var chunk = "x".repeat(1 << 20), i = 0;
  for (;;) {{
    try {{ sessionStorage.setItem("rig.fill." + i, chunk); i += 1; }}
    catch (e) {{ if (chunk.length <= 8) break; chunk = chunk.slice(0, chunk.length >> 1); }}
  }}
  try {{ sessionStorage.setItem("rig.probe", '{{"n":1,"t":1798000000000}}'); return false; }}
  catch (e) {{ return true; }}""", timeout=60)
rig.check(full is True, "session storage is full and refuses a record")
mark = go(root, P + "/")
page = next_start_page(mark, "full storage: bounced")
if page is None:
    rig.finish()
rig.check_eq(page.load["href"], START + "&qxb=1", "full storage: the count moves into the address")
mark = go(page, P + "/index.html?qxb=1")
page = next_start_page(mark, "full storage: second bounce")
if page is None:
    rig.finish()
rig.check_eq(page.load["href"], START + "&qxb=2", "full storage: qxb=2 on the second bounce")
mark = go(page, P + "/home?qxb=2")
root = B.wait_load(rig, lambda l: l["top"] and l["path"] == "/home", since=mark)
rig.check(root is not None and B.stays(rig, root, mark), "full storage: then it stays")
if root is None:
    rig.finish()
root.value("sessionStorage.clear(); return true")

# --- pages that the guard leaves alone ---
mark = go(root, START)
page = next_start_page(mark, "back on the start page")
if page is None:
    rig.finish()
for address, what in ((P + "/app/marblecove/level/2", "a page of the own package"),
                      (P + "/?auth=1&next=%2Fapp%2Fx", "a sign-in page on the root"),
                      (P + "/?ticket=", "a hand-off key with an empty value"),
                      ("https://other.example/", "another origin"),
                      (P + ":8443/", "another port of the panel host")):
    mark = go(page, address)
    there = B.wait_load(rig, lambda l, a=address: l["top"] and l["href"].startswith(a.split("?")[0]), since=mark)
    rig.check(there is not None and B.stays(rig, there, mark), f"{what}: no navigation")
    if there is None:
        rig.finish()
    rig.check(there.load["record"] in (None, "(throws)"), f"{what}: no bounce record written")
    mark = go(there, START)
    page = next_start_page(mark, f"after {what}: back on the start page")
    if page is None:
        rig.finish()

# A frame showing the root inside a panel page: the top stays, the frame runs no guard.
mark = go(page, P + "/app/marblecove/frames")
framed = B.wait_load(rig, lambda l: l["top"] and l["path"] == "/app/marblecove/frames", since=mark)
frame = B.wait_load(rig, lambda l: not l["top"] and l["path"] == "/", since=mark)
rig.check(frame is not None and not frame.load["guard"], "the frame on the root loaded without the page script")
rig.check(framed is not None and B.stays(rig, framed, mark), "a frame on the root moves nothing")
rig.check(framed is not None and framed.value("return frames[0].location.pathname") == "/",
          "the frame is still on the root")

# --- the browser package's window never bounces ---
shell.kill()
browser_start = P + "/app/browser/home"
mark = rig.mark()
shell2 = B.start(rig, [browser_start])
page = B.wait_load(rig, lambda l: l["top"] and l["path"] == "/app/browser/home", since=mark)
rig.check(page is not None, "the browser package's start page loaded")
if page is not None:
    mark = go(page, P + "/")
    root = B.wait_load(rig, lambda l: l["top"] and l["path"] == "/", since=mark)
    rig.check(root is not None and B.stays(rig, root, mark), "a browser-package window stays on the root")

rig.finish()
