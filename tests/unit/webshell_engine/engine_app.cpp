// A small application on the window shell, driven by its own pages: each
// scenario page calls commands and checks what comes back, then reports with
// "t_done", which prints one RESULT line and ends the loop (status 0 or 3).
//
//   webshell_engine_app SCENARIO [HTTP_BASE]
//
// HTTP_BASE (http://127.0.0.1:PORT) is the plain-http page server of the test;
// its origin is granted, every other remote origin is not.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/webshell/internal.h"
#include "platform/webshell/webshell.h"

namespace {

using webshell::Json;

// Set in main before webshell::run starts and only read afterwards, so it needs no lock. It picks
// the page's scenario through t_scenario and two special paths in this file.
std::string g_scenario;
// Stays empty without a second argument; grant then refuses remote origins for everything but the
// two report commands.
std::string g_http_base;

// What the shell told this program from its callbacks, kept for pages to ask about: grant writes
// the caller's identity, the window event handler appends to events, and t_origin and t_events
// read them. Access goes through the mutex.
struct Seen {
    std::mutex mutex;
    // Overwritten at each grant check, so these describe the call checked last, whether it was
    // granted or not.
    std::string key, window;
    webshell::CallOrigin origin;
    std::vector<std::string> events;
} g_seen;

// Counts how often t_probe really ran. The page sends three requests that must be refused, expects
// 0 here, then makes one proper call and expects 1.
std::atomic<int> g_probes{0};
std::mutex g_late_mutex;
std::condition_variable g_late_cv;
// Set by the first t_late that finishes and never cleared, so a t_wait_late that starts afterwards
// returns at once. Guarded by g_late_mutex.
bool g_late_answered = false;
// The "afterloop" scenario: a task that starts its work only once webshell::run
// has returned, and what it was answered then.
std::mutex g_after_mutex;
// Serves both directions: main wakes the task when the loop has ended, and the task wakes main
// when its findings are stored. Each side waits on its own condition, so the other's notification
// does no harm.
std::condition_variable g_after_cv;
bool g_loop_ended = false;
// Empty until the task has finished, which is the condition main waits for.
std::optional<std::string> g_after_seen;
// Borrowed from webshell::run, not owned. The setup callback sets it before it builds a window, so
// it is in place before a page can make a call.
webshell::App* g_app = nullptr;

// Test helpers, loaded by a page as /common.js. eq throws when the answer differs; canon sorts
// object keys first, so {a, b} equals {b, a} but the order in arrays counts. rejects returns the
// rejection, and without a wanted text it accepts any. until polls every 25 ms for up to 10
// seconds by default, and a condition that throws counts as not yet true. run turns whatever a
// scenario throws into a failing t_done, so an error in the page still ends the program.
const char* kCommon = R"JS(
window.T = (function () {
  const api = () => window.__WEBSHELL__.core;
  // Compares JSON values with object keys in any order.
  function canon(v) {
    if (Array.isArray(v)) return v.map(canon);
    if (v && typeof v === "object") { const o = {}; Object.keys(v).sort().forEach(k => { o[k] = canon(v[k]); }); return o; }
    return v;
  }
  function same(a, b) { return JSON.stringify(canon(a)) === JSON.stringify(canon(b)); }
  async function done(ok, detail) { await api().invoke("t_done", { ok: ok, detail: String(detail) }); }
  function expect(cond, what) { if (!cond) throw new Error(what); }
  async function eq(promise, want, what) {
    const got = await promise;
    if (!same(got, want)) throw new Error(what + ": got " + JSON.stringify(got) + ", want " + JSON.stringify(want));
    return got;
  }
  async function rejects(promise, want, what) {
    let got;
    try { got = await promise; } catch (e) {
      if (want !== undefined && e !== want) throw new Error(what + ": rejected with " + JSON.stringify(e) + ", want " + JSON.stringify(want));
      return e;
    }
    throw new Error(what + ": resolved with " + JSON.stringify(got));
  }
  // Waits for a condition that a window change makes true; bounded.
  function until(cond, what, limitMs) {
    return new Promise((resolve, reject) => {
      const start = Date.now();
      (function poll() {
        let v = false;
        try { v = cond(); } catch (e) {}
        if (v) return resolve();
        if (Date.now() - start > (limitMs || 10000)) return reject(new Error("timed out waiting for " + what));
        setTimeout(poll, 25);
      })();
    });
  }
  async function run(body) {
    try { await body(); await done(true, "ok"); }
    catch (e) { await done(false, e && e.stack ? e.message + " @ " + e.stack : e); }
  }
  return { call: (c, a) => api().invoke(c, a), same, done, expect, eq, rejects, until, run };
})();
)JS";

// The main page: it asks t_scenario for the name and runs the function of that name in S; an
// unknown name reports failure. Scenarios that leave the page or end the program wait on a promise
// that never settles, since returning would make T.run report success too early. hostile removes
// its traps in reverse order of planting, because a name wrapped twice must get its first state
// back last, and then has t_key_seen search what they caught. Its control header must be among the
// catch, or finding no key would prove nothing.
const char* kIndex = R"HTML(<!doctype html><html><head><script src="/common.js"></script></head><body>
<script>
const S = {};

S.invoke = async function () {
  T.expect(window.__INIT_SAW_API === true, "the window's init script ran after the page API");
  Object.prototype.__probe = 1;
  T.expect(({}).__probe === 1, "Object.prototype stays writable");
  delete Object.prototype.__probe;

  const value = { a: 1, s: "h\u00e9llo \u2713 \"q\"", list: [1, 2.5, -3], nested: { x: null, t: true } };
  await T.eq(T.call("t_echo", value), value, "sync echo");
  await T.eq(T.call("t_echo"), {}, "no arguments arrive as an empty object");
  await T.eq(T.call("t_async", { value: 5 }), { async: true, value: 5 }, "async answer");
  const many = await Promise.all(Array.from({ length: 24 }, (_, i) => T.call("t_async", { value: i })));
  T.expect(many.every((r, i) => r.value === i), "concurrent async answers reach their own calls");
  await T.eq(T.call("t_blocking", {}), 42, "blocking pool answer");
  await T.rejects(T.call("t_blocking", { fail: true }), "worker", "a throwing blocking job");

  // Calls that cannot be sent still answer with a rejected promise.
  const circular = {}; circular.self = circular;
  for (const [cmd, args, what] of [["t_echo\ud800", {}, "lone surrogate"], ["t_echo", circular, "circular"],
                                   ["t_echo", { n: 10n }, "BigInt"], [Symbol("x"), {}, "symbol name"]]) {
    let p;
    try { p = T.call(cmd, args); } catch (e) { throw new Error(what + ": invoke threw " + e); }
    const e = await T.rejects(p, undefined, what);
    T.expect(typeof e === "string" && e.length > 0, what + ": rejection text " + JSON.stringify(e));
  }
  await T.rejects(T.call("t_denied"), "Command t_denied not allowed by ACL", "grant refusal");
  await T.rejects(T.call(""), "Command  not allowed by ACL", "empty command name: no grant names it");
  await T.rejects(T.call("t_missing"), "command t_missing not found", "unhandled command");
  await T.rejects(T.call("t_args", {}), "invalid args `name` for command `t_args`: missing required key", "missing key");
  await T.rejects(T.call("t_args", { name: 5 }),
                  "invalid args `name` for command `t_args`: invalid type: integer `5`, expected a string", "wrong type");
  await T.rejects(T.call("t_args", { name: "x", count: -1 }),
                  "invalid args `count` for command `t_args`: invalid value: integer `-1`, expected an unsigned integer",
                  "negative unsigned");
  await T.eq(T.call("t_args", { name: "x", count: 3 }), { name: "x", n: null, count: 3 }, "decoded arguments");
  await T.rejects(T.call("t_dropped"), "command t_dropped ended without an answer", "a dropped responder");

  const bytes = new Uint8Array([1, 2, 3, 250]);
  const bytesError = "invalid args `x` for command `t_bytes`: expected a value for key but the call used a bytes payload";
  await T.eq(T.call("t_bytes", bytes), { size: 4, sum: 256, textError: bytesError }, "typed-array payload");
  await T.eq(T.call("t_bytes", bytes.buffer), { size: 4, sum: 256, textError: bytesError }, "ArrayBuffer payload");
  const big = new Uint8Array(3 * 1024 * 1024).fill(7);
  await T.eq(T.call("t_bytes", big), { size: big.length, sum: big.length * 7, textError: bytesError }, "3 MiB payload");

  await T.eq(T.call("plugin:app|version"), "9.8.7", "app version");
  await T.eq(T.call("plugin:app|name"), "Engine Test", "app name");
  await T.eq(T.call("plugin:app|identifier"), "org.example.enginetest", "app identifier");
  T.expect(typeof (await T.call("plugin:app|shell_version")) === "string", "shell version");
  await T.eq(T.call("plugin:path|join", { paths: ["a", "b/../c"] }), "a/c", "path join");
  await T.rejects(T.call("plugin:menu|new"), "menu commands are not supported by this shell", "menu");
  await T.eq(T.call("plugin:window|title"), "Engine test", "window title");
  await T.eq(T.call("plugin:window|get_all_windows"), ["main"], "window list");
  await T.rejects(T.call("plugin:window|title", { label: "nope" }), "window `nope` is closed or does not exist",
                  "query of a missing window");

  // Every built-in query answers with a value of its shape.
  const isSize = v => v && Number.isInteger(v.width) && Number.isInteger(v.height);
  const isPos = v => v && Number.isInteger(v.x) && Number.isInteger(v.y);
  const isBool = v => v === true || v === false;
  const isMonitor = v => v === null || (isSize(v.size) && isPos(v.position) && Number.isInteger(v.scaleFactor));
  const queries = {
    "window|scale_factor": Number.isInteger, "window|inner_position": isPos, "window|outer_position": isPos,
    "window|inner_size": isSize, "window|outer_size": isSize, "window|is_fullscreen": isBool,
    "window|is_minimized": isBool, "window|is_maximized": isBool, "window|is_focused": isBool,
    "window|is_decorated": isBool, "window|is_resizable": isBool, "window|is_maximizable": isBool,
    "window|is_minimizable": isBool, "window|is_closable": isBool, "window|is_visible": v => v === true,
    "window|is_enabled": isBool, "window|is_always_on_top": isBool, "window|current_monitor": isMonitor,
    "window|primary_monitor": isMonitor, "window|available_monitors": v => Array.isArray(v) && v.every(isMonitor),
    "window|cursor_position": isPos, "window|theme": v => v === "light" || v === "dark",
    "webview|get_all_webviews": v => T.same(v, [{ label: "main", windowLabel: "main" }]),
    "webview|webview_position": isPos, "webview|webview_size": isSize,
    "app|bundle_type": v => v === null, "app|supports_multiple_windows": v => v === true,
  };
  for (const [name, ok] of Object.entries(queries)) {
    const v = await T.call("plugin:" + name);
    T.expect(ok(v), name + " answered " + JSON.stringify(v));
  }
  T.expect(isMonitor(await T.call("plugin:window|monitor_from_point", { x: 10, y: 10 })), "monitor_from_point");
  await T.rejects(T.call("plugin:window|monitor_from_point", { x: "a", y: 1 }),
                  "invalid args `x` for command `plugin:window|monitor_from_point`: invalid type: string, expected a number",
                  "monitor_from_point arguments");
  await T.rejects(T.call("plugin:window|activity_name"), "plugin:window|activity_name is not supported on this platform",
                  "activity_name");
  await T.rejects(T.call("plugin:resources|close", { rid: 3 }), "resource id 3 is not held", "resources close");
  await T.rejects(T.call("plugin:nothing|here"), "command plugin:nothing|here not found", "unknown built-in");

  const who = await T.call("t_origin");
  T.expect(who.local === true && who.window === "main" && who.key === "t_origin",
           "local page seen as " + JSON.stringify(who));

  // Calls that do not carry this process's key are refused before any command runs.
  const direct = (headers, method) => fetch("shell-ipc://localhost/t_probe",
      { method: method || "POST", headers: headers, body: method === "GET" ? undefined : "{}" });
  let r = await direct({ "Content-Type": "application/json", "X-Shell-Call-Key": "0".repeat(64) });
  T.expect(r.status === 403, "wrong key status " + r.status);
  T.expect((await r.json()).includes("call key"), "wrong key text");
  r = await direct({ "Content-Type": "application/json" });
  T.expect(r.status === 403, "missing key status " + r.status);
  r = await direct({}, "GET");
  T.expect(r.status === 405, "GET status " + r.status);
  await T.eq(T.call("t_count"), 0, "refused calls ran nothing");
  await T.call("t_probe");
  await T.eq(T.call("t_count"), 1, "a keyed call runs");
};

S.events = async function () {
  const got = [];
  let second = null;
  const secondReady = new Promise(resolve => { second = resolve; });
  const unlistenPing = await window.__WEBSHELL__.event.listen("ping", e => got.push(["main", e.event, e.payload]));
  await window.__WEBSHELL__.event.listen("second-got", e => got.push(["second", e.event, e.payload]));
  await window.__WEBSHELL__.event.listen("second-ready", () => second());
  await T.call("t_open", { label: "second", path: "second.html" });
  await secondReady;

  await T.call("t_emit", { event: "ping", payload: { n: 1 } });
  await T.until(() => got.length >= 2, "ping in both views");
  T.expect(got.some(g => T.same(g, ["main", "ping", { n: 1 }])), "main got ping: " + JSON.stringify(got));
  T.expect(got.some(g => T.same(g, ["second", "second-got", { n: 1 }])), "second got ping: " + JSON.stringify(got));

  await unlistenPing();
  got.length = 0;
  await T.call("plugin:event|emit_to", { target: "second", event: "ping", payload: { n: 2 } });
  await T.until(() => got.length >= 1, "second ping");
  await T.call("t_emit", { event: "ping", payload: { n: 3 } });
  await T.until(() => got.length >= 2, "third ping");
  T.expect(T.same(got, [["second", "second-got", { n: 2 }], ["second", "second-got", { n: 3 }]]),
           "after unlisten only the second view hears ping: " + JSON.stringify(got));

  // The second page has a call pending (t_late); its answer comes after the
  // view is gone and must go nowhere, quietly.
  await T.call("t_window", { label: "second", op: "close" });
  await T.eq(T.call("t_window", { label: "second", op: "exists" }), false, "closed window is gone");
  await T.call("t_wait_late");
  await T.rejects(T.call("t_window", { label: "second", op: "url" }), "window `second` is closed or does not exist",
                  "operation on a closed window");
  await T.rejects(T.call("t_window", { label: "second", op: "size", width: 300, height: 300 }),
                  "window `second` is closed or does not exist", "resize of a closed window");
  await T.eq(T.call("plugin:window|get_all_windows"), ["main"], "only main is left");
  // The label is free again.
  await T.call("t_open", { label: "second", path: "second.html" });
  await T.eq(T.call("t_window", { label: "second", op: "exists" }), true, "label reused");
};

S.window = async function () {
  const size = (w, h) => T.call("t_window", { op: "size", width: w, height: h });
  await size(640, 480);
  await T.until(() => innerWidth === 640 && innerHeight === 480, "640 x 480, have " + innerWidth + " x " + innerHeight);
  const inner = await T.call("plugin:window|inner_size");
  T.expect(inner.width === 640 * devicePixelRatio && inner.height === 480 * devicePixelRatio,
           "inner_size " + JSON.stringify(inner));

  await T.call("t_window", { op: "maximize" });
  await T.until(() => innerWidth > 640 && innerHeight > 480, "maximized");
  await T.eq(T.call("plugin:window|is_maximized"), true, "is_maximized");
  await T.call("t_window", { op: "unmaximize" });
  await T.until(() => innerWidth === 640 && innerHeight === 480, "restored");

  await T.call("t_window", { op: "fullscreen", on: true });
  await T.until(() => innerWidth === screen.width && innerHeight === screen.height, "full screen");
  await T.eq(T.call("plugin:window|is_fullscreen"), true, "is_fullscreen");
  await T.call("t_window", { op: "fullscreen", on: false });
  await T.until(() => innerWidth === 640 && innerHeight === 480, "left full screen");

  // Leaving maximised state, resizing and centring in one go: the window
  // manager restores its saved geometry first, and the result is still the
  // asked size, centred. A size below the minimum ends at the minimum.
  const centred = async (what) => {
    let last = "";
    const deadline = Date.now() + 10000;
    while (Date.now() < deadline) {
      const pos = await T.call("plugin:window|inner_position");
      const size = await T.call("plugin:window|inner_size");
      const area = (await T.call("plugin:window|current_monitor")).workArea;
      const dx = pos.x + size.width / 2 - (area.position.x + area.size.width / 2);
      const dy = pos.y + size.height / 2 - (area.position.y + area.size.height / 2);
      last = JSON.stringify({ pos, size, area });
      if (Math.abs(dx) <= 16 * devicePixelRatio && Math.abs(dy) <= 40 * devicePixelRatio) return;
      await new Promise(r => setTimeout(r, 50));
    }
    throw new Error(what + ": not centred " + last);
  };
  for (const [w, h, want] of [[500, 400, [500, 400]], [100, 100, [200, 150]], [700, 500, [700, 500]]]) {
    await T.call("t_window", { op: "maximize" });
    await T.until(() => innerWidth > 700, "maximized before size " + w);
    await T.call("t_window", { op: "unmaximize" });
    await size(w, h);
    await T.call("t_window", { op: "center" });
    await T.until(() => innerWidth === want[0] && innerHeight === want[1],
                  "size " + w + " x " + h + " from maximized, have " + innerWidth + " x " + innerHeight);
    await centred("size " + w + " x " + h + " from maximized");
  }
  await size(640, 480);
  await T.until(() => innerWidth === 640 && innerHeight === 480, "back to 640 x 480");

  await T.call("t_window", { op: "decorations", on: false });
  await T.eq(T.call("plugin:window|is_decorated"), false, "frameless");
  await T.call("t_window", { op: "decorations", on: true });
  await T.eq(T.call("plugin:window|is_decorated"), true, "framed");

  await T.call("t_window", { op: "center" });
  await T.call("t_window", { op: "show" });
  await T.call("t_window", { op: "focus" });
  await T.rejects(T.call("t_window", { op: "size", width: -5, height: 10 }), "invalid window size", "bad size");
  await T.eq(T.call("t_window", { op: "url" }), location.href, "url");
  const events = await T.call("t_events");
  T.expect(events.includes("resized"), "window events seen: " + JSON.stringify(events));
};

S.frames = async function () {
  const base = (await T.call("t_scenario")).http;
  const foreign = base.replace("127.0.0.1", "127.0.0.2");
  const reports = {};
  // A sandboxed frame's location still names its address's origin, so it is
  // told apart by its window.
  let sandboxed = null;
  window.addEventListener("message", e => {
    if (!e.data || !e.data.frame) return;
    reports[sandboxed && e.source === sandboxed.contentWindow ? "sandboxed" : e.data.frame] = e.data.report;
  });
  for (const origin of [base, foreign]) {
    const f = document.createElement("iframe");
    f.src = origin + "/frame.html";
    document.body.appendChild(f);
  }
  // A sandboxed frame of the granted origin has an opaque origin ("null").
  sandboxed = document.createElement("iframe");
  sandboxed.sandbox = "allow-scripts";
  sandboxed.src = base + "/frame.html";
  document.body.appendChild(sandboxed);
  await T.until(() => reports[base] && reports[foreign] && reports.sandboxed, "all three frames to report", 15000);
  const own = reports[base];
  T.expect(own.who && own.who.local === false && own.who.address === base && own.who.window === "main",
           "granted frame seen as " + JSON.stringify(own));
  T.expect(T.same(reports[foreign], { refused: "Command t_origin not allowed by ACL" }),
           "foreign frame: " + JSON.stringify(reports[foreign]));
  T.expect(T.same(reports.sandboxed, { refused: "Command t_origin not allowed by ACL" }),
           "sandboxed frame: " + JSON.stringify(reports.sandboxed));
};

// A page that plants getters and setters on Object.prototype and
// Array.prototype, and replaces the globals and methods a request could be
// built with, learns nothing of the call key while it makes calls.
S.hostile = async function () {
  const apply = Reflect.apply, define = Object.defineProperty, describe = Object.getOwnPropertyDescriptor;
  const mapSet = Map.prototype.set, realFetch = window.fetch;
  const bag = new Map();
  let n = 0, busy = false;
  const note = (x) => {
    if (busy) return;
    busy = true;
    try { apply(mapSet, bag, [n++, x]); } finally { busy = false; }
  };
  const undo = [];
  // A getter and setter for a name the prototype lacks: both note what they
  // see, and the setter makes the property the object's own, as a plain
  // assignment would.
  const plant = (proto, key) => {
    const before = describe(proto, key);
    undo.push(() => before ? define(proto, key, before) : delete proto[key]);
    define(proto, key, {
      configurable: true,
      get() { note(this); return undefined; },
      set(v) { note(this); note(v); define(this, key, { value: v, writable: true, enumerable: true, configurable: true }); },
    });
  };
  const wrap = (owner, key) => {
    const orig = owner[key], before = describe(owner, key);
    undo.push(() => before ? define(owner, key, before) : delete owner[key]);
    define(owner, key, { value: function (...args) { note(this); note(args); return apply(orig, this, args); },
                         writable: true, configurable: true });
  };
  const names = ["body", "cache", "credentials", "headers", "integrity", "keepalive", "method", "mode", "redirect",
                 "referrer", "referrerPolicy", "signal", "window", "priority", "duplex", "then", "toJSON",
                 "X-Shell-Call-Key", "x-shell-call-key", "Content-Type", "content-type", "event", "handler",
                 "eventId", "frame", "payload", "fn", "length"];
  for (const k of names) if (!(k in Object.prototype)) plant(Object.prototype, k);
  for (const k of ["0", "1", "2", "3", "4", "5"]) plant(Array.prototype, k);
  wrap(Array.prototype, Symbol.iterator);
  for (const k of ["push", "concat", "join", "map", "forEach", "slice"]) wrap(Array.prototype, k);
  for (const k of ["call", "apply", "bind"]) wrap(Function.prototype, k);
  wrap(Promise.prototype, "then");
  wrap(Reflect, "apply");
  for (const k of ["create", "keys", "freeze", "assign", "defineProperty", "entries"]) wrap(Object, k);
  for (const k of ["stringify", "parse"]) wrap(JSON, k);
  for (const k of ["fetch", "String", "encodeURIComponent", "Headers", "Request", "setTimeout"]) wrap(window, k);
  for (const k of ["text", "json"]) wrap(Response.prototype, k);
  for (const k of ["append", "set"]) wrap(Headers.prototype, k);
  wrap(Map.prototype, "set");

  let failure = null;
  try {
    await T.eq(T.call("t_echo", { a: [1, 2], s: "x" }), { a: [1, 2], s: "x" }, "a call while planted");
    await T.eq(T.call("t_bytes", new Uint8Array([1, 2])), { size: 2, sum: 3, textError:
      "invalid args `x` for command `t_bytes`: expected a value for key but the call used a bytes payload" },
      "a bytes call while planted");
    let heard = null;
    const stop = await window.__WEBSHELL__.event.listen("hostile", (e) => { heard = e.payload; });
    await T.call("t_emit", { event: "hostile", payload: { n: 1 } });
    await T.until(() => heard !== null, "the event while planted");
    await stop();
    await window.__WEBSHELL__.event.emit("hostile", null);
    await T.rejects(T.call("t_denied"), "Command t_denied not allowed by ACL", "a refusal while planted");
    // The control: a request of the page's own, built the usual way, is seen
    // by the planted getters (the call fails: it has no key).
    try { await apply(realFetch, window, ["shell-ipc://localhost/t_probe",
      { method: "POST", headers: { "X-Control": "control-secret-4711" }, body: "{}" }]); } catch (e) {}
  } catch (e) {
    failure = e;
  }
  for (let i = undo.length - 1; i >= 0; i--) undo[i]();
  if (failure) throw failure;

  // Every text the page could reach from what its code was handed.
  const texts = [];
  const seen = new Set();
  const walk = (v, depth) => {
    if (typeof v === "string") { texts.push(v); return; }
    if (v === null || typeof v !== "object" || depth > 5 || seen.has(v) || v === window || v === document) return;
    seen.add(v);
    if (v instanceof Headers) for (const [k, x] of v) texts.push(k + ": " + x);
    if (v instanceof Request) { texts.push(v.url); walk(v.headers, depth + 1); }
    for (const k of Reflect.ownKeys(v)) {
      if (typeof k === "string") texts.push(k);
      const d = describe(v, k);
      if (d && "value" in d) walk(d.value, depth + 1);
    }
  };
  for (const x of bag.values()) walk(x, 0);
  const api = window.__WEBSHELL__;
  for (const f of [api.core.invoke, api.event.listen, api.event.unlisten, api.event.emit, api.event.emit_to,
                   api.event.__dispatch])
    texts.push(Function.prototype.toString.call(f));
  T.expect(texts.some((t) => t.includes("control-secret-4711")), "the planted getters saw the control request");
  const found = await T.call("t_key_seen", { texts: texts });
  T.expect(found.texts === texts.length && found.withKey === 0,
           "texts with the call key among " + found.texts + " the page saw: " + found.withKey);
};

// A sub-frame that listens and unlistens the events the main frame listens to,
// with the same handler ids, leaves the main frame's listeners in place.
S.frameevents = async function () {
  const events = ["ping", "tavro://update-progress"];
  const got = [];
  for (const name of events) await window.__WEBSHELL__.event.listen(name, (e) => got.push([e.event, e.payload]));
  const report = new Promise((resolve) => window.addEventListener("message", (e) => {
    if (e.data && e.data.sub) resolve(e.data);
  }));
  const f = document.createElement("iframe");
  f.src = "/subframe.html";
  document.body.appendChild(f);
  const r = await report;
  T.expect(r.ok, "the sub-frame's calls: " + JSON.stringify(r));
  for (let i = 0; i < events.length; i++) await T.call("t_emit", { event: events[i], payload: { n: i } });
  await T.until(() => got.length >= events.length, "both events in the main frame, have " + JSON.stringify(got));
  T.expect(T.same(got, [["ping", { n: 0 }], ["tavro://update-progress", { n: 1 }]]), JSON.stringify(got));
};

S.clear = async function () {
  const base = (await T.call("t_scenario")).http;
  location.href = base + "/clear.html?phase=1";
  await new Promise(() => {});  // the http page reports
};

S.clearmain = async function () {
  const base = (await T.call("t_scenario")).http;
  location.href = base + "/clear.html?phase=1&main=1";
  await new Promise(() => {});
};

S.persistset = async function () {
  location.href = (await T.call("t_scenario")).http + "/persist.html?phase=set";
  await new Promise(() => {});
};

S.persistcheck = async function () {
  location.href = (await T.call("t_scenario")).http + "/persist.html?phase=check";
  await new Promise(() => {});
};

S.exit = async function () {
  await T.call("t_exit", { status: 7 });
  await new Promise(() => {});
};

S.afterloop = async function () {
  T.call("t_after_loop");  // its task goes on after the loop has ended
  await T.call("t_window", { op: "close" });
  await new Promise(() => {});
};

S.lastclose = async function () {
  T.call("t_late");  // answered after the window has gone
  await T.call("t_window", { op: "close" });
  await new Promise(() => {});
};

T.call("t_scenario").then(s => {
  const body = S[s.name];
  if (!body) return T.done(false, "unknown scenario " + s.name);
  return T.run(body);
});
</script></body></html>
)HTML";

// The second window's page. It sends each ping back as second-got, which lets the main page see
// what arrived here. second-ready goes out last, when the ping listener is in place, so the main
// page cannot emit too early. t_late is started without waiting: its 1500 ms leave the main page
// time to close this window while the call is still pending.
const char* kSecond = R"HTML(<!doctype html><html><head><script src="/common.js"></script></head><body><script>
(async function () {
  const ev = window.__WEBSHELL__.event;
  await ev.listen("ping", e => ev.emit("second-got", e.payload));
  window.__WEBSHELL__.core.invoke("t_late", { ms: 1500 });
  await ev.emit("second-ready", null);
})();
</script></body></html>
)HTML";

// Listens and unlistens the main frame's events under the ids the main
// frame's listeners have, through the page API and straight through invoke.
const char* kSubframe = R"HTML(<!doctype html><html><body><script>
(async function () {
  const ev = window.__WEBSHELL__.event, invoke = window.__WEBSHELL__.core.invoke;
  const report = { sub: true, ok: false };
  try {
    const names = ["ping", "tavro://update-progress"];
    const stops = [];
    for (const name of names) stops.push(await ev.listen(name, () => {}));
    for (const stop of stops) await stop();
    for (let i = 0; i < names.length; i++) {
      await invoke("plugin:event|unlisten", { event: names[i], eventId: i + 1 });
      await invoke("plugin:event|unlisten", { event: names[i], eventId: i + 1, frame: "" });
    }
    report.ok = true;
  } catch (e) {
    report.error = String(e);
  }
  parent.postMessage(report, "*");
})();
</script></body></html>
)HTML";

// Paths are matched exactly, with their leading slash, and a path outside these four gives none.
// The contents are constants of this program, so no files have to be found at run time.
std::optional<webshell::Asset> asset(std::string_view path) {
    if (path == "/index.html") return webshell::Asset{kIndex, "text/html"};
    if (path == "/second.html") return webshell::Asset{kSecond, "text/html"};
    if (path == "/subframe.html") return webshell::Asset{kSubframe, "text/html"};
    if (path == "/common.js") return webshell::Asset{kCommon, "text/javascript"};
    return std::nullopt;
}

// Decides whether a call may run, from the most general rule to the origin. A page sees a refusal
// as "not allowed by ACL", whereas a name that passes here and is unknown to handle, such as
// t_missing, comes back as "not found"; the invoke scenario tells the two apart.
bool grant(std::string_view key, std::string_view window, std::string_view webview, const webshell::CallOrigin& o) {
    {
        // Noted before the verdict, so refused calls are recorded too. The views are copied into
        // strings because they may not outlive this call, and the block gives the lock back before
        // the rules are applied.
        std::lock_guard lock(g_seen.mutex);
        g_seen.key = key;
        g_seen.window = window;
        g_seen.origin = o;
    }
    // Stands before the origin rules, because scenarios that move to the http server report from
    // there, and a page that is otherwise refused must still be able to say so.
    if (key == "t_done" || key == "t_log") return true;  // reports from any page
    // Like a table of keys: a name that no command has is refused.
    if (key.rfind("t_", 0) != 0 && key.rfind("plugin:", 0) != 0) return false;
    // Refuses one fixed command, windows whose label starts with locked, and a webview whose label
    // differs from its window's.
    if (key == "t_denied" || window.rfind("locked", 0) == 0 || window != webview) return false;
    if (o.local) return true;
    // The address must equal the granted origin as a whole; a prefix is not enough. The test for
    // empty matters: without it a caller with an empty address would match when no base was given.
    return !g_http_base.empty() && o.address == g_http_base;
}

// Moves a call into a task of its own, so that handle can return while the work goes on. The
// caller's message is moved from: in handle, c refers to m.command and must not be read after this
// call.
void on_worker(webshell::InvokeMessage& m, std::function<void(webshell::InvokeMessage&)> body) {
    // std::function needs a callable that can be copied, so the message is held through a shared
    // pointer instead of being captured by value. It lives until the last copy of the task is
    // gone.
    auto shared = std::make_shared<webshell::InvokeMessage>(std::move(m));
    g_app->spawn([shared, body] { body(*shared); });
}

// Runs one t_ command. Returning true claims the command even if it is answered later or not at
// all; false leaves it to the shell, whose "not found" text the page expects. Short commands
// answer here, while those that sleep, wait or work on windows go through on_worker.
bool handle(webshell::InvokeMessage& m) {
    const std::string& c = m.command;
    // Passes the decoder's message on unchanged, since the page compares it letter by letter.
    auto fail = [&](const base::Error& e) { m.responder.reject(e.message); };
    if (c == "t_scenario") {
        m.responder.resolve(Json{{"name", g_scenario}, {"http", g_http_base}});
    } else if (c == "t_echo") {
        // Returns the decoded arguments, which shows what the shell made of them: a call without
        // arguments must come back as an empty object.
        m.responder.resolve(m.args.json());
    } else if (c == "t_async") {
        // The short sleep makes the page's 24 calls overlap, so an answer given to the wrong call
        // would show as a wrong value. A missing value is answered as null.
        on_worker(m, [](webshell::InvokeMessage& m) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            m.responder.resolve(Json{{"async", true}, {"value", m.args.json().value("value", Json())}});
        });
    } else if (c == "t_blocking") {
        // Read before the job is handed over: the job runs later and holds a copy of the flag, not
        // a reference to the message.
        bool throws = m.args.json().value("fail", false);
        // A copy of the responder goes into the completion function, which answers the call after
        // handle has returned.
        webshell::Responder r = m.responder;
        g_app->spawn_blocking<int>(
            [throws]() -> int {
                // The page expects the rejection to read "worker", so the text of this exception
                // must not reach it; the failure arrives below as an error Result.
                if (throws) throw std::runtime_error("job failed");
                return 42;
            },
            [r](base::Result<int> v) {
                if (v) r.resolve(*v);
                else r.reject(v.error().message);
            });
    } else if (c == "t_args") {
        // The arguments are read in a fixed order and the first failure ends the command. With {}
        // the error names name; with name "x" and count -1 it names count, as the absent n is
        // allowed.
        auto name = m.args.text("name");
        // The comma runs the rejection and then returns true, because a refused argument still
        // means that the command was handled.
        if (!name) return fail(name.error()), true;
        auto n = m.args.optional_number("n");
        if (!n) return fail(n.error()), true;
        auto count = m.args.unsigned_integer("count");
        if (!count) return fail(count.error()), true;
        // n is a Result around an optional, so *n is the optional and **n the number. An absent n
        // is sent as null and not left out.
        m.responder.resolve(Json{{"name", *name}, {"n", *n ? Json(**n) : Json()}, {"count", *count}});
    } else if (c == "t_dropped") {
        // Handled, and the responder dropped without an answer.
    } else if (c == "t_bytes") {
        // The bytes are added as unsigned values, so 250 counts as 250 and the page's 1, 2, 3, 250
        // give 256. The 3 MiB payload of sevens gives 22020096.
        uint64_t sum = 0;
        for (unsigned char b : m.args.bytes()) sum += b;
        // This read is expected to fail, since a bytes payload has no keys; its message goes back
        // to be compared. The text "none" would mean that it succeeded.
        auto t = m.args.text("x");
        m.responder.resolve(Json{{"size", m.args.bytes().size()},
                                 {"sum", sum},
                                 {"textError", t ? std::string("none") : t.error().message}});
    } else if (c == "t_probe") {
        // Counted in the command itself, so a request that the shell refuses earlier leaves the
        // number as it was.
        ++g_probes;
        m.responder.resolve(nullptr);
    } else if (c == "t_count") {
        m.responder.resolve(g_probes.load());
    } else if (c == "t_origin") {
        // Held while the answer is built, so that its four fields come from one and the same grant
        // check.
        std::lock_guard lock(g_seen.mutex);
        m.responder.resolve(Json{{"key", g_seen.key},
                                 {"window", g_seen.window},
                                 {"local", g_seen.origin.local},
                                 {"address", g_seen.origin.address}});
    } else if (c == "t_key_seen") {
        // How many of the texts a page gathered hold the call key.
        const Json& texts = m.args.json().value("texts", Json::array());
        // The search runs on this side so that the key itself never has to be given to the page;
        // only two counts go back. The page also compares texts with the number it sent, which
        // shows that the list arrived whole.
        size_t with_key = 0;
        for (const auto& t : texts)
            if (t.is_string() && t.get_ref<const std::string&>().find(webshell::internal::call_key()) != std::string::npos)
                ++with_key;
        m.responder.resolve(Json{{"texts", texts.size()}, {"withKey", with_key}});
    } else if (c == "t_events") {
        std::lock_guard lock(g_seen.mutex);
        m.responder.resolve(g_seen.events);
    } else if (c == "t_window") {
        // Handles the window operations in one place: the result of an operation is collected in r
        // and answered at the end, except for the two queries, which answer with a value of their
        // own.
        on_worker(m, [](webshell::InvokeMessage& m) {
            auto label = m.args.optional_text("label");
            auto op = m.args.text("op");
            // A missing label is fine and means the calling window, so this catches a label of the
            // wrong type or a missing or wrong op.
            if (!label || !op) return m.responder.reject("t_window: bad args");
            // A label is turned into a handle without checking that such a window exists. That is
            // intended: exists must be able to answer false, and operations on a closed window
            // must give the shell's own error.
            webshell::Window w = label->has_value() ? webshell::Window(*g_app, **label) : *m.window;
            const Json& a = m.args.json();
            // Starts as success and is replaced by the operation chosen below; an unknown op
            // replaces it with an error.
            base::Result<void> r = base::success();
            if (*op == "exists") return m.responder.resolve(w.exists());
            if (*op == "url") {
                auto u = w.url();
                return u ? m.responder.resolve(*u) : m.responder.reject(u.error().message);
            }
            // The sizes go on unchecked, because the page tests the shell's own refusal: a width
            // of -5 must come back as "invalid window size". A missing size is passed as 0.
            if (*op == "size") r = w.set_inner_size(a.value("width", 0.0), a.value("height", 0.0));
            else if (*op == "maximize") r = w.maximize();
            else if (*op == "unmaximize") r = w.unmaximize();
            else if (*op == "fullscreen") r = w.set_fullscreen(a.value("on", false));
            else if (*op == "decorations") r = w.set_decorations(a.value("on", true));
            else if (*op == "center") r = w.center();
            else if (*op == "show") r = w.show();
            else if (*op == "focus") r = w.focus();
            else if (*op == "close") r = w.close();
            else r = base::Error{"t_window: unknown op"};
            if (r) m.responder.resolve(nullptr);
            else m.responder.reject(r.error().message);
        });
    } else if (c == "t_open") {
        // Builds a window at run time from a task, whereas the main window is built during setup.
        // The events scenario uses the label second twice and so checks that closing a window
        // frees its label.
        on_worker(m, [](webshell::InvokeMessage& m) {
            webshell::WindowOptions o;
            o.label = m.args.json().value("label", "");
            // Names an embedded page, so its content comes from asset and not from the http
            // server.
            o.url = webshell::Embedded{m.args.json().value("path", "")};
            o.title = "second";
            o.width = 400;
            o.height = 300;
            auto w = g_app->build_webview_window(std::move(o));
            // Answered with null, as the page addresses the window by its label and needs no
            // handle.
            if (w) m.responder.resolve(nullptr);
            else m.responder.reject(w.error().message);
        });
    } else if (c == "t_emit") {
        on_worker(m, [](webshell::InvokeMessage& m) {
            // Emits from the application and not from a window, so each view that listens should
            // hear it. A missing payload is sent as null.
            auto r = g_app->emit(m.args.json().value("event", ""), m.args.json().value("payload", Json()));
            if (r) m.responder.resolve(nullptr);
            else m.responder.reject(r.error().message);
        });
    } else if (c == "t_clear_and_go") {
        // One Result carries both steps: navigate runs only after clearing has succeeded, and the
        // page gets the error of whichever failed. Kept as a function so that the same steps can
        // run here or in a task.
        auto body = [](webshell::InvokeMessage& m) {
            auto r = m.window->clear_browsing_data();
            if (r) r = m.window->navigate(m.args.json().value("url", ""));
            if (r) m.responder.resolve(nullptr);
            else m.responder.reject(r.error().message);
        };
        // On the main thread the wait for the engine keeps the loop turning.
        if (m.args.json().value("main", false)) body(m);
        else on_worker(m, body);
    } else if (c == "t_exit") {
        // A missing status becomes 1, which differs from the 7 the scenario sends, so an argument
        // that got lost would show in the exit status.
        int status = m.args.json().value("status", 1);
        m.responder.resolve(nullptr);
        // The answer is given first and the exit is asked for from a task, so handle does not end
        // the loop from inside the call it is still serving.
        g_app->spawn([status] { g_app->exit(status); });
    } else if (c == "t_late") {
        // Answers after a delay in which the calling window is expected to close, so the answer
        // has nowhere to go. Without ms the delay is 300 ms; the second page asks for 1500.
        on_worker(m, [](webshell::InvokeMessage& m) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m.args.json().value("ms", 300)));
            // Answered before the flag is set, so whoever waits for the flag knows that the late
            // answer has already been handed to the shell.
            m.responder.resolve(nullptr);
            std::lock_guard lock(g_late_mutex);
            g_late_answered = true;
            g_late_cv.notify_all();
        });
    } else if (c == "t_after_loop") {
        // Uses the application after its loop has ended and records what it was answered. The call
        // itself gets no reply, since its page is gone by then; the findings go to main through
        // g_after_seen.
        on_worker(m, [](webshell::InvokeMessage&) {
            {
                // The inner block gives the lock back before the application is asked. Without it
                // the lock taken at the end would be on a mutex that this thread already holds.
                std::unique_lock lock(g_after_mutex);
                // Checks the flag before it sleeps, so a loop that ended earlier is not missed.
                // The limit of 20 seconds keeps the task from waiting forever.
                g_after_cv.wait_for(lock, std::chrono::seconds(20), [] { return g_loop_ended; });
            }
            // The application is asked for what a late command task would use.
            std::string seen = g_app->window("main") ? "window:found" : "window:none";
            webshell::WindowOptions o;
            o.label = "late";
            auto built = g_app->build_webview_window(std::move(o));
            // Each step adds one word pair in a fixed order, and main compares the whole line, so
            // a failure shows at once which request was answered differently.
            seen += built ? " build:ok" : " build:refused";
            seen += g_app->emit("late", nullptr) ? " emit:ok" : " emit:refused";
            bool posted = false;
            // posted is read right after the call returns, so post:ran means that the function had
            // already run by then, and post:dropped that it had not.
            g_app->post_to_main([&posted] { posted = true; });
            seen += posted ? " post:ran" : " post:dropped";
            std::lock_guard lock(g_after_mutex);
            // Stored under the lock and only when complete, so main never sees a partial line.
            g_after_seen = seen;
            g_after_cv.notify_all();
        });
    } else if (c == "t_wait_late") {
        on_worker(m, [](webshell::InvokeMessage& m) {
            std::unique_lock lock(g_late_mutex);
            // Returns true at once if t_late has already answered, and false only when 10 seconds
            // pass without it, which becomes a rejection that the page reports.
            bool done = g_late_cv.wait_for(lock, std::chrono::seconds(10), [] { return g_late_answered; });
            if (done) m.responder.resolve(nullptr);
            else m.responder.reject("t_late was never answered");
        });
    } else if (c == "t_done") {
        // A report without ok counts as a failure.
        bool ok = m.args.json().value("ok", false);
        std::printf("RESULT %s: %s\n", ok ? "ok" : "fail", m.args.json().value("detail", "").c_str());
        // Output to a pipe is held in a buffer, so the line is pushed out before the program
        // starts to end.
        std::fflush(stdout);
        m.responder.resolve(nullptr);
        // Ends the loop with the status that main returns: 0 for a scenario that passed and 3 for
        // one that did not, apart from the 2 that main uses for its own errors.
        g_app->exit(ok ? 0 : 3);
    } else if (c == "t_log") {
        // Prints a line without ending the run. grant lets it through from any origin, like
        // t_done.
        std::printf("LOG %s\n", m.args.json().value("line", "").c_str());
        std::fflush(stdout);
        m.responder.resolve(nullptr);
    } else {
        // No command of that name here. The shell then answers that it was not found, which the
        // invoke scenario checks with t_missing.
        return false;
    }
    return true;
}

}  // namespace

// Returns 2 for wrong usage or when run fails, 3 for a failed scenario, and otherwise the status
// that was passed to exit.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SCENARIO [HTTP_BASE]\n", argv[0]);
        return 2;
    }
    g_scenario = argv[1];
    if (argc > 2) g_http_base = argv[2];

    webshell::Context ctx;
    // This value, the name and the version are the very texts that the invoke scenario expects
    // from the app commands, so they must change together.
    ctx.identifier = "org.example.enginetest";
    ctx.name = "Engine Test";
    ctx.version = "9.8.7";
    // 32 by 32 pixels of four bytes each, 4096 bytes in all, so the buffer matches a square image.
    ctx.default_icon_rgba.assign(32 * 32 * 4, 0x80);
    ctx.assets = asset;
    ctx.grants = grant;
    // Supplies the page API that the scenarios use as window.__WEBSHELL__; the main window's init
    // script records whether it was there in time.
    ctx.global_api_scripts = {webshell::page_api_script()};

    // The setup function builds the main window. An error it returns, or any other error from run,
    // is printed below and gives status 2.
    auto result = webshell::run(std::move(ctx), handle, [](webshell::App& app) -> base::Result<void> {
        g_app = &app;
        // Fails before any window is built, to exercise the way an error in setup takes through
        // run.
        if (g_scenario == "setupfail") return base::Error{"boom"};
        webshell::WindowOptions o;
        o.label = "main";
        o.title = "Engine test";
        o.width = 800;
        o.height = 600;
        // The window scenario asks for 100 x 100 and expects to end at 200 x 150, so the minimum
        // set here is part of that test.
        o.min_width = 200;
        o.min_height = 150;
        // Notes for the page whether the page API was already there when this script ran; the
        // invoke scenario fails if it was not.
        o.init_scripts = {"window.__INIT_SAW_API = !!(window.__WEBSHELL__ && window.__WEBSHELL__.core);"};
        auto w = app.build_webview_window(std::move(o));
        if (!w) return w.error();
        // A second window under a label in use must be refused. If it is built after all, setup
        // fails and no scenario runs.
        webshell::WindowOptions again;
        again.label = "main";
        auto dup = app.build_webview_window(std::move(again));
        if (dup) return base::Error{"a second window under one label was built"};
        return w->on_window_event([](const webshell::WindowEvent& e) {
            // Indexed by the number of the event's kind, so the names must follow the order of
            // that enumeration and cover all of its values.
            static const char* names[] = {"focused", "resized", "moved", "close-requested", "destroyed", "other"};
            // Events are written here while t_events may be reading the list, so both take the
            // same lock.
            std::lock_guard lock(g_seen.mutex);
            g_seen.events.push_back(names[static_cast<int>(e.kind)]);
        });
    });
    if (!result) {
        std::fprintf(stderr, "engine app: %s\n", result.error().message.c_str());
        return 2;
    }
    if (g_scenario == "afterloop") {
        std::unique_lock lock(g_after_mutex);
        // Set while the lock is held, so the task sees either the new value or the notification
        // and cannot miss both.
        g_loop_ended = true;
        g_after_cv.notify_all();
        // The wait gives the lock up while it sleeps, which lets the task store its findings. If
        // they are not there after 20 seconds the scenario counts as failed.
        if (!g_after_cv.wait_for(lock, std::chrono::seconds(20), [] { return g_after_seen.has_value(); })) {
            std::printf("RESULT fail: the late task never finished\n");
            return 3;
        }
        // Once the loop has ended, each request must be turned down: no window is found, none is
        // built, the event is refused and the posted function does not run.
        bool ok = *g_after_seen == "window:none build:refused emit:refused post:dropped";
        std::printf("RESULT %s: %s\n", ok ? "ok" : "fail", g_after_seen->c_str());
        return ok ? 0 : 3;
    }
    // The value of a successful run is the exit status, for example the 7 of the exit scenario.
    return *result;
}
