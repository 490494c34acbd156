// Command round trip through the window shell (page API, call key, origin and
// grant check, dispatch, answer), to set beside webshell_floor --round-trips.
//
//   xvfb-run -a ./webshell_round_trip [N]    prints "round-trip US" and "concurrent US"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/webshell/webshell.h"

namespace {

std::string page(int n) {
    return "<!doctype html><script>(async () => {"
           "  const api = window.__WEBSHELL__.core, n = " + std::to_string(n) + ";"
           "  let t0 = performance.now();"
           "  for (let i = 0; i < n; i++) await api.invoke('echo', { i: i });"
           "  const seq = (performance.now() - t0) * 1000 / n;"
           "  t0 = performance.now();"
           "  await Promise.all(Array.from({ length: n }, (_, i) => api.invoke('echo', { i: i })));"
           "  const par = (performance.now() - t0) * 1000 / n;"
           "  await api.invoke('done', { seq: seq, par: par });"
           "})();</script>";
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (n <= 0) n = 2000;
    std::string html = page(n);
    webshell::Context ctx;
    ctx.name = "bench";
    ctx.assets = [html](std::string_view) { return webshell::Asset{html, "text/html"}; };
    ctx.grants = [](auto, auto, auto, const webshell::CallOrigin& o) { return o.local; };
    ctx.global_api_scripts = {webshell::page_api_script()};
    webshell::App* app = nullptr;
    auto handler = [&app](webshell::InvokeMessage& m) {
        if (m.command == "echo") {
            m.responder.resolve(m.args.json());
            return true;
        }
        if (m.command == "done") {
            std::printf("round-trip %.1f\nconcurrent %.1f\n", m.args.json().value("seq", 0.0),
                        m.args.json().value("par", 0.0));
            m.responder.resolve(nullptr);
            app->exit(0);
            return true;
        }
        return false;
    };
    auto r = webshell::run(std::move(ctx), handler, [&app](webshell::App& a) -> base::Result<void> {
        app = &a;
        webshell::WindowOptions o;
        o.label = "main";
        auto w = a.build_webview_window(std::move(o));
        return w ? base::success() : base::Result<void>(w.error());
    });
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().message.c_str());
        return 1;
    }
    return *r;
}
