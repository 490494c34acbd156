// Desktop bridge: injected at the start of every top-level document of the
// shell's windows, after a line that sets window.__QX_PANEL_URL. Two parts,
// each installed at most once per document; they share nothing.

// Speech bridge. Panel pages speak through the ecosystem's posted-message
// protocol and post to their parent; in a top-level desktop window that is
// the window itself, so the bridge listens here and answers through the
// shell's native speech commands. A page that gets no "tavro.tts.pong" keeps
// its own speech.
(function speech_bridge() {
  "use strict";
  if (window.__TAVRO_DESKTOP_BRIDGE_INSTALLED__) return;
  window.__TAVRO_DESKTOP_BRIDGE_INSTALLED__ = true;
  window.__TAVRO_DESKTOP__ = true;

  var MAX_TEXT = 400;            // UTF-16 code units passed on to speech
  var DEFAULT_LANG = "fa-IR";
  var MESSAGE_PREFIX = "tavro.tts.";
  var ECOSYSTEM_DOMAIN = "@ECOSYSTEM_DOMAIN@";

  // Kept from install time: page scripts run later and may replace globals.
  var PromiseCtor = window.Promise;
  var URLCtor = window.URL;

  var nativeTtsProbed = false;
  var nativeTtsAvailable = false;

  // The window shell's page-side invoke, looked up at each call because its
  // script may be installed after this one. Answers its promise, or null.
  function invoke(cmd, args) {
    try {
      var api = window.__WEBSHELL__;
      var core = api && api.core;
      if (!core || typeof core.invoke !== "function") return null;
      return core.invoke(cmd, args);
    } catch (e) {
      return null;
    }
  }

  // Fire and forget: the answer is not looked at, and a refusal must not
  // surface in the page as an unhandled rejection.
  function invokeQuietly(cmd, args) {
    var p = invoke(cmd, args);
    try {
      if (p && typeof p.then === "function") p.then(undefined, function () {});
    } catch (e) {}
  }

  function isTrustedOrigin(origin) {
    if (origin === location.origin) return true;
    var host;
    try {
      host = new URLCtor(origin).hostname;
    } catch (e) {
      return false;  // e.g. the opaque origin "null"
    }
    var suffix = "." + ECOSYSTEM_DOMAIN;
    return host === ECOSYSTEM_DOMAIN ||
        (host.length > suffix.length && host.slice(-suffix.length) === suffix) ||
        host === "localhost" || host === "127.0.0.1";
  }

  // Whether native speech is available; asks the shell once per page.
  function probeNativeTts() {
    if (nativeTtsProbed) return PromiseCtor.resolve(nativeTtsAvailable);
    nativeTtsProbed = true;
    var p = invoke("tts_available", {});
    if (!p || typeof p.then !== "function") {
      nativeTtsAvailable = false;
      return PromiseCtor.resolve(false);
    }
    return PromiseCtor.resolve(p).then(function (answer) {
      nativeTtsAvailable = !!answer;
      return nativeTtsAvailable;
    }, function () {
      nativeTtsAvailable = false;
      return false;
    });
  }

  // The first MAX_TEXT code units, without the first half of a surrogate
  // pair that the cut would leave alone (a lone surrogate is not text that
  // can reach the shell).
  function cutText(text) {
    var cut = text.slice(0, MAX_TEXT);
    var last = cut.charCodeAt(cut.length - 1);
    if (last >= 0xD800 && last <= 0xDBFF) cut = cut.slice(0, -1);
    return cut;
  }

  function onSpeak(data) {
    var text = typeof data.text === "string" ? cutText(data.text).trim() : "";
    if (!text) return;
    var lang = typeof data.lang === "string" ? data.lang : DEFAULT_LANG;
    var rate = data.rate;
    if (!(typeof rate === "number" && rate > 0 && rate <= 2)) rate = 1.0;
    probeNativeTts().then(function (available) {
      if (available) invokeQuietly("tts_speak", {text: text, lang: lang, rate: rate});
    });
  }

  function onPing(event) {
    var source = event.source;
    var origin = event.origin;
    probeNativeTts().then(function (available) {
      if (!available) return;
      try {
        (source || window).postMessage({type: "tavro.tts.pong"}, origin === "null" ? "*" : origin);
      } catch (e) {}
    });
  }

  window.addEventListener("message", function (event) {
    try {
      var data = event.data;
      if (!data || typeof data.type !== "string" || data.type.indexOf(MESSAGE_PREFIX) !== 0) return;
      if (!isTrustedOrigin(event.origin)) return;
      switch (data.type) {
        case "tavro.tts.speak":
          onSpeak(data);
          break;
        case "tavro.tts.stop":
          if (nativeTtsAvailable) invokeQuietly("tts_stop", {});
          break;
        case "tavro.tts.ping":
          onPing(event);
          break;
        default:
          break;  // other speech messages are not ours to answer
      }
    } catch (e) {}
  });
})();

// Scope guard. The ecosystem's launcher lives at the root of the panel host,
// and pages of other packages sometimes send the top-level page there. When
// a window's top-level page, on its start address's origin, has arrived at
// the launcher's entry page or at a page reached from it, the guard sends the
// window back to its start address (a replace navigation). A loop guard
// stops a start address that itself leads to the launcher from bouncing
// forever.
(function scope_guard() {
  "use strict";
  if (window.__QX_SCOPE_GUARD__) return;
  window.__QX_SCOPE_GUARD__ = true;

  // Sign-in and hand-off pages carry one of these and find their own way back.
  var KEEP_PARAMS = ["auth", "next", "redirect", "share", "tavro_sso", "signin", "login", "ticket"];
  var LAUNCHER_ENTRY_PATHS = ["", "/", "/index.html", "/index.htm", "/home"];
  var URLCtor = window.URL;  // kept from install time, before any page script runs
  var OWN_PACKAGE = /^\/app\/([^\/]+)/;
  var BROWSER_PACKAGE_PATH = "/app/browser";  // opens any address on purpose
  var BOUNCE_KEY = "tavro.scope.bounce";
  var BOUNCE_WINDOW_MS = 15000;
  var BOUNCE_LIMIT = 3;
  var FALLBACK_KEY = "qxb";
  var FALLBACK_PATTERN = /[?&]qxb=(\d+)/;
  var FALLBACK_LIMIT = 2;
  // The fallback count is also kept at the end of the window's name, which
  // lives as long as the window whatever its addresses are: a start address
  // that the server redirects to the launcher drops "qxb" on the way, and
  // without this the window would bounce forever.
  var NAME_MARK = "\u001e" + BOUNCE_KEY + "=";

  function parseAddress(text) {
    try {
      return new URLCtor(text);
    } catch (e) {
      return null;
    }
  }

  function isLauncherEntry(path) {
    return LAUNCHER_ENTRY_PATHS.indexOf(path) >= 0;
  }

  // The address to send the window back to, or "" to leave the page alone.
  // Pure: reads no global, storage or clock.
  function scopeTarget(startStr, hereStr, refStr) {
    try {
      var start = parseAddress(startStr);
      var here = parseAddress(hereStr);
      if (!start || !here) return "";
      if (here.origin !== start.origin) return "";
      var match = OWN_PACKAGE.exec(start.pathname);
      if (!match) return "";
      var ownPath = "/app/" + match[1];
      if (ownPath === BROWSER_PACKAGE_PATH) return "";
      var path = here.pathname;
      if (path === ownPath || path.indexOf(ownPath + "/") === 0) return "";
      for (var i = 0; i < KEEP_PARAMS.length; i++) {
        if (here.searchParams.has(KEEP_PARAMS[i])) return "";
      }
      if (isLauncherEntry(path)) return start.href;
      if (typeof refStr === "string" && refStr !== "") {
        var ref = parseAddress(refStr);
        if (ref && ref.origin === start.origin && isLauncherEntry(ref.pathname)) return start.href;
      }
      return "";
    } catch (e) {
      return "";
    }
  }

  window.__qxScopeTarget = scopeTarget;

  // The window's own name and the fallback count kept after it: the count of
  // a record from within the bounce window, else 0.
  function nameRecord(now) {
    var name = "";
    try {
      name = String(window.name);
    } catch (e) {}
    var at = name.lastIndexOf(NAME_MARK);
    if (at < 0) return {own: name, count: 0};
    var count = 0;
    try {
      var record = JSON.parse(name.slice(at + NAME_MARK.length));
      if (record && typeof record === "object" && typeof record.t === "number" &&
          typeof record.n === "number" && now - record.t < BOUNCE_WINDOW_MS) {
        count = record.n | 0;
      }
    } catch (e) {}
    return {own: name.slice(0, at), count: count};
  }

  try {
    if (window.top !== window) return;
    var startAddress = window.__QX_PANEL_URL;
    if (typeof startAddress !== "string" || startAddress === "") return;
    var here = String(location.href);
    var referrer = "";
    try {
      referrer = document.referrer ? String(document.referrer) : "";
    } catch (e) {
      referrer = "";
    }
    var target = scopeTarget(startAddress, here, referrer);
    if (!target) return;

    var now = Date.now();

    // Loop guard through the window's session storage: at most three bounces,
    // each within 15 s of the one before.
    try {
      var storage = window.sessionStorage;
      var count = 0;
      var stored = storage.getItem(BOUNCE_KEY);
      if (stored) {
        var record = JSON.parse(stored);
        if (record && typeof record === "object" && typeof record.t === "number" &&
            typeof record.n === "number" && now - record.t < BOUNCE_WINDOW_MS) {
          count = record.n | 0;
        }
      }
      if (count >= BOUNCE_LIMIT) return;
      storage.setItem(BOUNCE_KEY, JSON.stringify({n: count + 1, t: now}));
      location.replace(target);
      return;
    } catch (e) {
      // No usable session storage: count in the address instead.
    }

    var seen = 0;
    var found = FALLBACK_PATTERN.exec(here);
    if (found) seen = parseInt(found[1], 10) | 0;
    var kept = nameRecord(now);
    if (kept.count > seen) seen = kept.count;
    if (seen >= FALLBACK_LIMIT) return;
    try {
      var next = new URLCtor(target);
      next.searchParams.set(FALLBACK_KEY, String(seen + 1));
      window.name = kept.own + NAME_MARK + JSON.stringify({n: seen + 1, t: now});
      location.replace(next.href);
    } catch (e) {}
  } catch (e) {}
})();
