#!/usr/bin/env python3
"""Plain-http pages for the window shell's engine test.

Binds 127.0.0.1 on a free port and 127.0.0.2 on the same port (a second,
foreign origin), prints the port on the first line of standard output, and
serves the pages below until it is killed. The pages run with the
window shell's page API and report through core.invoke.
"""
import http.server
import sys
import threading

CLEAR_PAGE = """<!doctype html><html><body><script>
(async function () {
  const api = window.__WEBSHELL__.core;
  const query = new URLSearchParams(location.search);
  const phase = query.get("phase");
  const onMain = query.get("main") === "1";  // clear from the main thread instead of a worker
  try {
    if (phase === "1") {
      document.cookie = "kept=yes; max-age=3600; path=/";
      localStorage.setItem("kept", "yes");
      if (!document.cookie.includes("kept=yes") || localStorage.getItem("kept") !== "yes")
        throw "could not store a cookie and a localStorage value";
      const who = await api.invoke("t_origin");
      if (who.local !== false || who.address !== location.origin || who.window !== "main")
        throw "remote origin seen as " + JSON.stringify(who);
      await api.invoke("t_clear_and_go", { main: onMain, url: location.origin + "/clear.html?phase=2" });
    } else {
      const cookie = document.cookie, stored = localStorage.getItem("kept");
      if (cookie.includes("kept=yes")) throw "cookie survived: " + cookie;
      if (stored !== null) throw "localStorage survived: " + stored;
      await api.invoke("t_done", { ok: true, detail: "cleared" });
    }
  } catch (e) {
    await api.invoke("t_done", { ok: false, detail: String(e) });
  }
})();
</script></body></html>
"""

# Run twice by one application, in two processes: "set" stores, "check" finds.
PERSIST_PAGE = """<!doctype html><html><body><script>
(async function () {
  const api = window.__WEBSHELL__.core;
  const phase = new URLSearchParams(location.search).get("phase");
  try {
    if (phase === "set") {
      document.cookie = "stays=1; max-age=3600; path=/";
      localStorage.setItem("stays", "1");
    } else if (!document.cookie.includes("stays=1") || localStorage.getItem("stays") !== "1") {
      throw "lost after restart: cookie " + JSON.stringify(document.cookie) + ", storage " + localStorage.getItem("stays");
    }
    await api.invoke("t_done", { ok: true, detail: phase });
  } catch (e) {
    await api.invoke("t_done", { ok: false, detail: String(e) });
  }
})();
</script></body></html>
"""

# Runs inside an iframe of the local test page; reports to the parent.
FRAME_PAGE = """<!doctype html><html><body><script>
(async function () {
  const api = window.__WEBSHELL__ && window.__WEBSHELL__.core;
  let report;
  if (!api) {
    report = { error: "no page API in the frame" };
  } else {
    try {
      report = { who: await api.invoke("t_origin") };
    } catch (e) {
      report = { refused: String(e) };
    }
  }
  parent.postMessage({ frame: location.origin, report: report }, "*");
})();
</script></body></html>
"""

PAGES = {"/clear.html": CLEAR_PAGE, "/frame.html": FRAME_PAGE, "/persist.html": PERSIST_PAGE}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        page = PAGES.get(self.path.split("?")[0])
        if page is None:
            self.send_error(404)
            return
        body = page.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    foreign = http.server.ThreadingHTTPServer(("127.0.0.2", port), Handler)
    threading.Thread(target=foreign.serve_forever, daemon=True).start()
    print(port, flush=True)
    sys.stdout.close()
    server.serve_forever()


if __name__ == "__main__":
    main()
