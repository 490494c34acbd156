// The page side of the window shell: command calls and events.
// Injected at document start into every frame, ahead of the page's scripts.
(function () {
  "use strict";
  if (window.__WEBSHELL__) return;

  var KEY = "%%CALL_KEY%%";
  var KEY_HEADER = "%%KEY_HEADER%%";
  var ENDPOINT = "%%IPC_SCHEME%%://localhost/";

  // Everything a call uses is taken now, before page scripts run, and is
  // called through Reflect.apply; the requests are built from objects without
  // a prototype. So a page that later replaces a global or a method, or plants
  // getters and setters on the prototypes of plain objects and arrays, runs
  // none of its code while a request is built and sent, and never sees the
  // call key.
  var apply = Reflect.apply;
  var create = Object.create;
  var freeze = Object.freeze;
  var defineProperty = Object.defineProperty;
  var keysOf = Object.keys;
  var fetchFn = window.fetch;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var toText = String;
  var encode = encodeURIComponent;
  var isView = ArrayBuffer.isView;
  var protoOf = Object.getPrototypeOf;
  var bufferProto = ArrayBuffer.prototype;
  var bufferLength = Object.getOwnPropertyDescriptor(bufferProto, "byteLength").get;
  var then = Promise.prototype.then;
  var reject = Promise.reject.bind(Promise);
  var responseText = Response.prototype.text;
  var responseOk = Object.getOwnPropertyDescriptor(Response.prototype, "ok").get;
  var later = setTimeout;

  // This frame's own name for its listeners, so that the native side keeps
  // each frame's listeners apart (every frame numbers its handlers from 1).
  var FRAME = (function () {
    var bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    var text = "";
    for (var i = 0; i < bytes.length; i++) text += (bytes[i] < 16 ? "0" : "") + bytes[i].toString(16);
    return text;
  })();

  function record(fields) {
    var o = create(null);
    var names = keysOf(fields);
    for (var i = 0; i < names.length; i++) o[names[i]] = fields[names[i]];
    return o;
  }

  // An ArrayBuffer, told by its prototype first (no exception for the usual
  // arguments object), then by its internal slot.
  function isBuffer(v) {
    if (typeof v !== "object" || v === null || protoOf(v) !== bufferProto) return false;
    try {
      apply(bufferLength, v, []);
      return true;
    } catch (e) {
      return false;
    }
  }

  function readAnswer(response) {
    var ok = apply(responseOk, response, []);
    return apply(then, apply(responseText, response, []), [function (text) {
      var value = null;
      if (text.length) {
        try { value = parse(text); } catch (e) { value = text; }
      }
      if (ok) return value;
      throw value;
    }]);
  }

  function failure(e) {
    throw toText(e && e.message || e);
  }

  // Always answers with a promise: a call that cannot even be sent (a name
  // that is no valid text, arguments that do not serialise) rejects.
  function invoke(cmd, args) {
    try {
      return send(cmd, args);
    } catch (e) {
      return reject(toText(e && e.message || e));
    }
  }

  function send(cmd, args) {
    var body, type;
    if (isBuffer(args) || isView(args)) {
      body = args;
      type = "application/octet-stream";
    } else {
      body = stringify(args === undefined || args === null ? {} : args);
      type = "application/json";
    }
    var url = ENDPOINT + encode(toText(cmd));
    var headers = create(null);
    headers["Content-Type"] = type;
    headers[KEY_HEADER] = KEY;
    var init = create(null);
    init.method = "POST";
    init.headers = headers;
    init.body = body;
    init.cache = "no-store";
    return apply(then, apply(fetchFn, window, [url, init]), [readAnswer, failure]);
  }

  var handlers = create(null);  // id -> { event, fn }
  var nextId = 1;

  function listen(event, handler) {
    if (typeof handler !== "function") return reject("event handler must be a function");
    var id = nextId++;
    var name = toText(event);
    handlers[id] = record({ event: name, fn: handler });
    return apply(then, invoke("plugin:event|listen", record({ event: name, handler: id, frame: FRAME })), [
      function () {
        return function () { return unlisten(event, id); };
      },
      function (e) {
        delete handlers[id];
        throw e;
      }
    ]);
  }

  function unlisten(event, id) {
    delete handlers[id];
    return invoke("plugin:event|unlisten", record({ event: toText(event), eventId: id, frame: FRAME }));
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", record({ event: toText(event), payload: payload === undefined ? null : payload }));
  }

  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", record({
      target: toText(target), event: toText(event), payload: payload === undefined ? null : payload
    }));
  }

  // Called by the native side with an event for this page.
  function dispatch(event, payload) {
    var ids = keysOf(handlers);
    for (var i = 0; i < ids.length; i++) {
      var h = handlers[ids[i]];
      if (!h || h.event !== event) continue;
      try {
        h.fn({ event: event, id: +ids[i], payload: payload });
      } catch (e) {
        later(function () { throw e; }, 0);
      }
    }
  }

  var api = freeze({
    core: freeze({ invoke: invoke }),
    event: freeze({ listen: listen, unlisten: unlisten, emit: emit, emit_to: emitTo, __dispatch: dispatch })
  });
  defineProperty(window, "__WEBSHELL__", { value: api, writable: false, configurable: false, enumerable: false });
})();
