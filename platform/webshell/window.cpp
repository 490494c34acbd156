// Window handles: each operation runs on the main thread against the window
// registered under the handle's label, and answers an error once it is gone.

#include <cmath>

#include "platform/webshell/app_impl.h"

namespace webshell {
namespace {

using internal::AppImpl;
using internal::MainGate;
using internal::WinEntry;

base::Error closed_window(const std::string& label) {
    return base::Error{"window `" + label + "` is closed or does not exist"};
}

template <class T, class F>
base::Result<T> on_window(const std::shared_ptr<MainGate>& gate, const std::string& label, F f) {
    if (!gate) return closed_window(label);
    return gate->on_main<T>([label, f = std::move(f)](AppImpl& app) -> base::Result<T> {
        auto e = app.require(label);
        if (!e) return e.error();
        return f(app, **e);
    });
}

base::Result<void> check_size(double w, double h) {
    if (!std::isfinite(w) || !std::isfinite(h) || w < 1 || h < 1 || w > 100000 || h > 100000)
        return base::Error{"invalid window size"};
    return base::success();
}

}  // namespace

Window::Window(App& app, std::string label)
    : m_gate(static_cast<AppImpl&>(app).gate()), m_label(std::move(label)) {}

bool Window::exists() const {
    auto r = on_window<bool>(m_gate, m_label, [](AppImpl&, WinEntry&) -> base::Result<bool> { return true; });
    return r && *r;
}

base::Result<void> Window::show() const {
    return on_window<void>(m_gate, m_label, [](AppImpl&, WinEntry& e) -> base::Result<void> {
        gtk_widget_show(GTK_WIDGET(e.window));
        return base::success();
    });
}

base::Result<void> Window::focus() const {
    return on_window<void>(m_gate, m_label, [](AppImpl&, WinEntry& e) -> base::Result<void> {
        gtk_window_present(e.window);
        gtk_widget_grab_focus(GTK_WIDGET(e.view));
        return base::success();
    });
}

base::Result<void> Window::close() const {
    return on_window<void>(m_gate, m_label, [](AppImpl& app, WinEntry& e) -> base::Result<void> {
        // Destroyed here rather than through a synthetic delete event, which
        // GTK delivers later and not at all to a window never shown; so the
        // window is gone when close() answers.
        std::string label = e.label;
        GtkWidget* widget = GTK_WIDGET(e.window);
        app.window_event(e, WindowEvent{WindowEvent::Kind::CloseRequested, false});
        // A handler may have closed it already.
        if (auto* still = app.find(label); still && GTK_WIDGET(still->window) == widget) gtk_widget_destroy(widget);
        return base::success();
    });
}

base::Result<void> Window::center() const {
    return on_window<void>(m_gate, m_label, [](AppImpl&, WinEntry& e) -> base::Result<void> {
        internal::center_window(e);
        return base::success();
    });
}

base::Result<void> Window::maximize() const {
    return on_window<void>(m_gate, m_label, [](AppImpl&, WinEntry& e) -> base::Result<void> {
        gtk_window_maximize(e.window);
        return base::success();
    });
}

base::Result<void> Window::unmaximize() const {
    return on_window<void>(m_gate, m_label, [](AppImpl&, WinEntry& e) -> base::Result<void> {
        gtk_window_unmaximize(e.window);
        return base::success();
    });
}

base::Result<void> Window::set_fullscreen(bool on) const {
    return on_window<void>(m_gate, m_label, [on](AppImpl&, WinEntry& e) -> base::Result<void> {
        if (on) gtk_window_fullscreen(e.window);
        else gtk_window_unfullscreen(e.window);
        return base::success();
    });
}

base::Result<void> Window::set_decorations(bool on) const {
    return on_window<void>(m_gate, m_label, [on](AppImpl&, WinEntry& e) -> base::Result<void> {
        gtk_window_set_decorated(e.window, on);
        return base::success();
    });
}

base::Result<void> Window::set_inner_size(double width, double height) const {
    if (auto ok = check_size(width, height); !ok) return ok;
    return on_window<void>(m_gate, m_label, [width, height](AppImpl&, WinEntry& e) -> base::Result<void> {
        // GTK sizes are whole logical pixels.
        internal::request_inner_size(e, static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
        return base::success();
    });
}

base::Result<std::string> Window::url() const {
    return on_window<std::string>(m_gate, m_label, [](AppImpl&, WinEntry& e) -> base::Result<std::string> {
        const char* uri = webkit_web_view_get_uri(e.view);
        return std::string(uri ? uri : "");
    });
}

base::Result<void> Window::navigate(const std::string& url) const {
    if (url.empty()) return base::Error{"navigate: empty address"};
    return on_window<void>(m_gate, m_label, [url](AppImpl&, WinEntry& e) -> base::Result<void> {
        webkit_web_view_load_uri(e.view, url.c_str());
        return base::success();
    });
}

base::Result<void> Window::clear_browsing_data() const {
    auto present = on_window<void>(m_gate, m_label, [](AppImpl&, WinEntry&) { return base::success(); });
    if (!present) return present;
    // All web views share one website data store, so this clears it whole.
    return internal::clear_website_data(m_gate);
}

base::Result<void> Window::with_platform_webview(std::function<void(WebKitWebView*)> fn) const {
    return on_window<void>(m_gate, m_label, [fn = std::move(fn)](AppImpl&, WinEntry& e) -> base::Result<void> {
        fn(e.view);
        return base::success();
    });
}

base::Result<void> Window::on_window_event(std::function<void(const WindowEvent&)> handler) const {
    if (!m_gate) return closed_window(m_label);
    if (App::on_main_thread()) {
        AppImpl* app = m_gate->app_on_main();
        if (!app) return base::Error{MainGate::kStopped};
        if (!app->find(m_label)) return closed_window(m_label);
    }
    // Taken up by the loop, after the caller's current work on the main thread.
    if (!m_gate->post([label = m_label, handler = std::move(handler)](AppImpl& app) mutable {
            app.add_window_handler(label, std::move(handler));
        }))
        return base::Error{MainGate::kStopped};
    return base::success();
}

}  // namespace webshell
