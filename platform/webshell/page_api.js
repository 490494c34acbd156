// The page side of the window shell: command calls and events.
// Injected at document start into every frame, ahead of the page's scripts.
(function () {
  "use strict";
  if (window.__WEBSHELL__) return;

  var KEY = "%%CALL_KEY%%";
  var KEY_HEADER = "%%KEY_HEADER%%";
  var ENDPOINT = "%%IPC_SCHEME%%://localhost/";

  // Taken now, before page scripts run, so that a page replacing them later
  // cannot read the call key out of our requests.
  var fetchFn = window.fetch.bind(window);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var isView = ArrayBuffer.isView;

  function readAnswer(response) {
    return response.text().then(function (text) {
      var value = null;
      if (text.length) {
        try { value = parse(text); } catch (e) { value = text; }
      }
      if (response.ok) return value;
      throw value;
    });
  }

  // Always answers with a promise: a call that cannot even be sent (a name
  // that is no valid text, arguments that do not serialise) rejects.
  function invoke(cmd, args) {
    try {
      return send(cmd, args);
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
  }

  function send(cmd, args) {
    var body, type;
    if (args instanceof ArrayBuffer || isView(args)) {
      body = args;
      type = "application/octet-stream";
    } else {
      body = stringify(args === undefined || args === null ? {} : args);
      type = "application/json";
    }
    var headers = { "Content-Type": type };
    headers[KEY_HEADER] = KEY;
    return fetchFn(ENDPOINT + encodeURIComponent(String(cmd)), {
      method: "POST",
      headers: headers,
      body: body,
      cache: "no-store"
    }).then(readAnswer, function (e) {
      throw String(e && e.message || e);
    });
  }

  var handlers = new Map();  // id -> { event, fn }
  var nextId = 1;

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("event handler must be a function");
    var id = nextId++;
    handlers.set(id, { event: String(event), fn: handler });
    return invoke("plugin:event|listen", { event: String(event), handler: id }).then(function () {
      return function () { return unlisten(event, id); };
    }, function (e) {
      handlers.delete(id);
      throw e;
    });
  }

  function unlisten(event, id) {
    handlers.delete(id);
    return invoke("plugin:event|unlisten", { event: String(event), eventId: id });
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: String(event), payload: payload === undefined ? null : payload });
  }

  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", {
      target: String(target), event: String(event), payload: payload === undefined ? null : payload
    });
  }

  // Called by the native side with an event for this page.
  function dispatch(event, payload) {
    handlers.forEach(function (h, id) {
      if (h.event !== event) return;
      try {
        h.fn({ event: event, id: id, payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; }, 0);
      }
    });
  }

  var api = Object.freeze({
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({ listen: listen, unlisten: unlisten, emit: emit, emit_to: emitTo, __dispatch: dispatch })
  });
  Object.defineProperty(window, "__WEBSHELL__", { value: api, writable: false, configurable: false, enumerable: false });
})();
