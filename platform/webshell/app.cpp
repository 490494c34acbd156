// The window shell's application: GTK loop, web context and its two schemes,
// labelled windows, the IPC bridge with its checks, events and the task runtime.

#include "platform/webshell/app_impl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <thread>

#include <unistd.h>

#include "platform/base/text.h"

namespace webshell {
namespace {

std::atomic<std::thread::id> g_main_thread{};

struct Posted {
    std::function<void()> fn;
};

gboolean run_posted_cb(gpointer data) {
    auto* p = static_cast<Posted*>(data);
    auto fn = std::move(p->fn);
    // An exception must not unwind through the C main loop.
    try {
        fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window shell: a main-thread job ended with an exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "window shell: a main-thread job ended with an exception\n");
    }
    return G_SOURCE_REMOVE;
}

void free_posted_cb(gpointer data) { delete static_cast<Posted*>(data); }

}  // namespace

bool App::on_main_thread() { return std::this_thread::get_id() == g_main_thread.load(); }

namespace internal {
namespace {

AppImpl* app_of(gpointer data) { return static_cast<AppImpl*>(data); }

// The calling page, from the request's Origin header (set by the engine, not
// by page script): our asset pages are local, http(s) pages remote; anything
// else (missing, "null", another scheme, a malformed value) is refused.
std::optional<CallOrigin> classify_origin(const char* header) {
    if (!header) return std::nullopt;
    std::string_view o(header);
    if (o == kAssetOrigin) return CallOrigin{true, {}};
    std::string_view rest;
    if (o.rfind("https://", 0) == 0) rest = o.substr(8);
    else if (o.rfind("http://", 0) == 0) rest = o.substr(7);
    else return std::nullopt;
    if (rest.empty()) return std::nullopt;
    for (char c : rest) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == ':' || c == '[' || c == ']' || c == '_';
        if (!ok) return std::nullopt;
    }
    return CallOrigin{false, std::string(o)};
}

std::string error_body(const std::string& text) { return dump_json(Json(text)); }

// A request body in a buffer of its own, grown with realloc: a large buffer
// then keeps its pages when it grows (the allocator remaps them), where a
// string would be copied into fresh, not yet mapped memory at every step.
class Body {
public:
    Body() = default;
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;
    ~Body() { std::free(m_data); }

    std::string_view view() const { return {m_data ? m_data : "", m_size}; }
    bool empty() const { return m_size == 0; }

    // Reads the stream to its end (or its first failure).
    void read_all(GInputStream* stream) {
        size_t capacity = 0;
        for (;;) {
            if (m_size == capacity) {
                size_t grown = capacity ? capacity * 2 : 65536;
                auto* data = static_cast<char*>(std::realloc(m_data, grown));
                if (!data) return;  // out of memory: what was read so far
                m_data = data;
                capacity = grown;
            }
            GErrorHolder error;
            gssize n = g_input_stream_read(stream, m_data + m_size, capacity - m_size, nullptr, error.out());
            if (n <= 0) return;
            m_size += static_cast<size_t>(n);
        }
    }

private:
    char* m_data = nullptr;
    size_t m_size = 0;
};

// Reads a request body whole. The engine hands it over in memory, as a
// stream that cannot tell its size.
void read_body(WebKitURISchemeRequest* request, Body& body) {
    auto stream = GRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    if (stream) body.read_all(stream.get());
}

// Answers of one IPC call. The request is kept alive until it is finished on
// the main thread; a call that is never answered gets an error when the last
// responder copy goes away.
class IpcSink final : public Responder::Sink {
public:
    IpcSink(std::shared_ptr<MainGate> gate, GRef<WebKitURISchemeRequest> request, std::string command)
        : m_gate(std::move(gate)), m_request(std::move(request)), m_command(std::move(command)) {}

    ~IpcSink() override {
        if (!m_answered.exchange(true))
            deliver(400, error_body("command " + m_command + " ended without an answer"));
    }

    void answer(bool ok, std::string body) override {
        if (m_answered.exchange(true)) return;
        deliver(ok ? 200 : 400, std::move(body));
    }

private:
    void deliver(int status, std::string body) {
        auto request = std::make_shared<GRef<WebKitURISchemeRequest>>(std::move(m_request));
        if (App::on_main_thread()) {
            finish_request(request->get(), status, body, "application/json", true);
            return;
        }
        bool posted = m_gate->post([request, status, body = std::move(body)](AppImpl&) {
            finish_request(request->get(), status, body, "application/json", true);
        });
        // After the loop has ended the request cannot be finished or released
        // safely off the main thread; the process is ending, so it is left.
        if (!posted) request->release();
    }

    std::shared_ptr<MainGate> m_gate;
    GRef<WebKitURISchemeRequest> m_request;
    std::string m_command;
    std::atomic<bool> m_answered{false};
};

void asset_request_cb(WebKitURISchemeRequest* request, gpointer data) { app_of(data)->handle_asset(request); }
void ipc_request_cb(WebKitURISchemeRequest* request, gpointer data) { app_of(data)->handle_ipc(request); }

// Window signals: the entry outlives them, since they are disconnected when
// the window is destroyed.
gboolean focus_in_cb(GtkWidget*, GdkEvent*, gpointer data) {
    auto* e = static_cast<WinEntry*>(data);
    WindowEvent ev{WindowEvent::Kind::Focused, true};
    static_cast<AppImpl*>(g_object_get_data(G_OBJECT(e->window), "webshell-app"))->window_event(*e, ev);
    return FALSE;
}
gboolean focus_out_cb(GtkWidget*, GdkEvent*, gpointer data) {
    auto* e = static_cast<WinEntry*>(data);
    WindowEvent ev{WindowEvent::Kind::Focused, false};
    static_cast<AppImpl*>(g_object_get_data(G_OBJECT(e->window), "webshell-app"))->window_event(*e, ev);
    return FALSE;
}
gboolean configure_cb(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* e = static_cast<WinEntry*>(data);
    auto* app = static_cast<AppImpl*>(g_object_get_data(G_OBJECT(e->window), "webshell-app"));
    bool resized = !e->configured || event->width != e->width || event->height != e->height;
    if (event->width == e->requested_width && event->height == e->requested_height) e->size_requested_until = 0;
    // A centring asked for before this size arrived is made again with it.
    bool recenter = resized && e->configured && g_get_monotonic_time() < e->recenter_until;
    bool moved = !e->configured || event->x != e->x || event->y != e->y;
    e->configured = true;
    e->x = event->x;
    e->y = event->y;
    e->width = event->width;
    e->height = event->height;
    if (recenter) center_window(*e);
    if (resized) app->window_event(*e, WindowEvent{WindowEvent::Kind::Resized, false});
    if (moved) app->window_event(*e, WindowEvent{WindowEvent::Kind::Moved, false});
    return FALSE;
}
gboolean window_state_cb(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* e = static_cast<WinEntry*>(data);
    constexpr int kTaken = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
    bool left = (e->state & kTaken) && !(event->new_window_state & kTaken);
    e->state = event->new_window_state;
    if (left) {
        // The window manager has put back its saved geometry; ask again.
        gint64 now = g_get_monotonic_time();
        if (now < e->size_requested_until)
            gtk_window_resize(e->window, e->requested_width, e->requested_height);
        if (now < e->recenter_until) center_window(*e);
    }
    return FALSE;
}
gboolean delete_cb(GtkWidget*, GdkEvent*, gpointer data) {
    auto* e = static_cast<WinEntry*>(data);
    auto* app = static_cast<AppImpl*>(g_object_get_data(G_OBJECT(e->window), "webshell-app"));
    app->window_event(*e, WindowEvent{WindowEvent::Kind::CloseRequested, false});
    return FALSE;  // go on closing
}
void destroy_cb(GtkWidget*, gpointer data) {
    auto* e = static_cast<WinEntry*>(data);
    auto* app = static_cast<AppImpl*>(g_object_get_data(G_OBJECT(e->window), "webshell-app"));
    app->window_destroyed(e);
}
void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* e = static_cast<WinEntry*>(data);
    static_cast<AppImpl*>(g_object_get_data(G_OBJECT(e->window), "webshell-app"))->view_committed(*e);
}

void activate_cb(GApplication*, gpointer data);

// Data and cache folders of the web engine for an application identifier;
// none when the identifier is not a plain file name.
std::optional<std::pair<std::string, std::string>> data_directories(const std::string& identifier) {
    if (identifier.empty() || identifier.front() == '.') return std::nullopt;
    for (char c : identifier) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_';
        if (!ok) return std::nullopt;
    }
    return std::make_pair(std::string(g_get_user_data_dir()) + "/" + identifier + "/webkit",
                          std::string(g_get_user_cache_dir()) + "/" + identifier + "/webkit");
}

}  // namespace

namespace {
constexpr gint64 kRequestFreshUs = 2 * G_USEC_PER_SEC;
}

void request_inner_size(WinEntry& e, int width, int height) {
    e.requested_width = std::max(width, e.min_width);
    e.requested_height = std::max(height, e.min_height);
    e.size_requested_until = g_get_monotonic_time() + kRequestFreshUs;
    gtk_window_resize(e.window, e.requested_width, e.requested_height);
}

void center_window(WinEntry& e) {
    GtkWidget* w = GTK_WIDGET(e.window);
    GdkDisplay* display = gtk_widget_get_display(w);
    GdkWindow* gdk = gtk_widget_get_window(w);
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(e.window, &width, &height);
    int extra_w = 0, extra_h = 0;  // the frame around the client area
    if (gdk) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        extra_w = std::max(frame.width - width, 0);
        extra_h = std::max(frame.height - height, 0);
    }
    gint64 now = g_get_monotonic_time();
    if (now < e.size_requested_until) {
        width = e.requested_width;
        height = e.requested_height;
    }
    e.recenter_until = now + kRequestFreshUs;
    gtk_window_move(e.window, area.x + (area.width - width - extra_w) / 2, area.y + (area.height - height - extra_h) / 2);
}

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& body, const char* content_type,
                    bool cors) {
    GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
    auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = GRef<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), soup_status_get_phrase(status));
    if (content_type) webkit_uri_scheme_response_set_content_type(response.get(), content_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (content_type) soup_message_headers_append(headers, "Content-Type", content_type);
    if (cors) {
        // Any page may read the answer: what a page may call was decided
        // before any command ran, and answers carry no credentials.
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
        soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
        soup_message_headers_append(headers, "Access-Control-Allow-Headers",
                                    (std::string("Content-Type, ") + kKeyHeader).c_str());
        soup_message_headers_append(headers, "Access-Control-Max-Age", "600");
        soup_message_headers_append(headers, "Cache-Control", "no-store");
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- AppImpl -----------------------------------------------------------------

AppImpl::AppImpl(Context context, InvokeHandler handler)
    : m_context(std::move(context)), m_handler(std::move(handler)) {}

AppImpl::~AppImpl() = default;

bool MainGate::post(std::function<void(AppImpl&)> fn) {
    std::lock_guard lock(m_mutex);
    if (!m_app) return false;
    // Queued work runs before the application can go: the main thread closes
    // the gate and then runs what was queued before it destroys anything.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted_cb, new Posted{[app = m_app, fn = std::move(fn)] { fn(*app); }},
                          free_posted_cb);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
    return true;
}

void MainGate::close() {
    std::lock_guard lock(m_mutex);
    m_app = nullptr;
}

AppImpl* MainGate::app_on_main() {
    std::lock_guard lock(m_mutex);
    return m_app;
}

bool AppImpl::post(std::function<void()> fn) {
    return m_gate->post([fn = std::move(fn)](AppImpl&) { fn(); });
}

void AppImpl::post_to_main(std::function<void()> fn) { (void)post(std::move(fn)); }

void AppImpl::run_on_main(std::function<void()> fn) {
    (void)on_main<void>([fn = std::move(fn)]() -> base::Result<void> {
        fn();
        return base::success();
    });
}

void AppImpl::ensure_pools() {
    std::call_once(m_pools_once, [this] {
        m_async_pool = TaskPool::fixed(4);
        m_blocking_pool = TaskPool::growable();
    });
}

void AppImpl::spawn(std::function<void()> task) {
    ensure_pools();
    m_async_pool->post(std::move(task));
}

void AppImpl::spawn_blocking_raw(std::function<void()> job, std::function<void(bool completed)> done) {
    ensure_pools();
    auto async_pool = m_async_pool;
    m_blocking_pool->post([async_pool, job = std::move(job), done = std::move(done)]() mutable {
        // A job that throws is reported to its awaiting task by `done(false)`
        // alone; standard error carries only the application's own lines.
        bool completed = false;
        try {
            job();
            completed = true;
        } catch (...) {
        }
        job = nullptr;
        async_pool->post([done = std::move(done), completed] { done(completed); });
    });
}

void AppImpl::manage_state_any(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(m_state_mutex);
    m_state.emplace(type, std::move(value));  // an existing value stays
}

std::shared_ptr<void> AppImpl::state_any(std::type_index type) const {
    std::lock_guard lock(m_state_mutex);
    auto it = m_state.find(type);
    return it == m_state.end() ? nullptr : it->second;
}

WinEntry* AppImpl::find(const std::string& label) {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

WinEntry* AppImpl::find_by_view(WebKitWebView* view) {
    for (auto& [label, e] : m_windows)
        if (e->view == view) return e.get();
    return nullptr;
}

base::Result<WinEntry*> AppImpl::require(const std::string& label) {
    if (auto* e = find(label)) return e;
    return base::Error{"window `" + label + "` is closed or does not exist"};
}

base::Result<Window> AppImpl::build_webview_window(WindowOptions options) {
    return m_gate->on_main<Window>(
        [options = std::move(options)](AppImpl& app) mutable { return app.build_on_main(std::move(options)); });
}

std::optional<Window> AppImpl::window(const std::string& label) {
    auto r = m_gate->on_main<bool>([label](AppImpl& app) -> base::Result<bool> { return app.find(label) != nullptr; });
    if (!r || !*r) return std::nullopt;
    return Window(m_gate, label);
}

base::Result<Window> AppImpl::build_on_main(WindowOptions o) {
    if (!m_ready) return base::Error{"the window shell is not running"};
    if (o.label.empty()) return base::Error{"a window needs a label"};
    if (find(o.label)) return base::Error{"a window labelled `" + o.label + "` already exists"};
    if (!std::isfinite(o.width) || !std::isfinite(o.height) || o.width < 1 || o.height < 1)
        return base::Error{"invalid window size"};

    std::string uri;
    if (auto* ext = std::get_if<External>(&o.url)) {
        uri = ext->url;
    } else {
        std::string path = std::get<Embedded>(o.url).path;
        while (!path.empty() && path.front() == '/') path.erase(path.begin());
        uri = std::string(kAssetScheme) + "://localhost/" + percent_encode_path(path);
    }
    if (uri.empty()) return base::Error{"a window needs an address"};

    auto ucm = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    auto add_script = [&](const std::string& source, WebKitUserContentInjectedFrames frames) {
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), frames,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm.get(), script);
        webkit_user_script_unref(script);
    };
    // The page API goes first in every frame, so that the window's own
    // scripts (top frame) and the page find it defined.
    for (const auto& s : m_context.global_api_scripts) add_script(s, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
    for (const auto& s : o.init_scripts) add_script(s, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context.get(),
                                              "user-content-manager", ucm.get(), nullptr));
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto entry = std::make_unique<WinEntry>();
    entry->label = o.label;
    entry->window = GTK_WINDOW(win);
    entry->view = view;
    WinEntry* e = entry.get();
    m_windows.emplace(o.label, std::move(entry));

    g_object_set_data(G_OBJECT(win), "webshell-app", this);
    gtk_window_set_application(GTK_WINDOW(win), m_gapp);
    gtk_window_set_title(GTK_WINDOW(win), o.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), static_cast<int>(std::lround(o.width)),
                                static_cast<int>(std::lround(o.height)));
    if (o.min_width || o.min_height) {
        GdkGeometry geometry{};
        geometry.min_width = o.min_width ? static_cast<int>(std::lround(*o.min_width)) : 1;
        geometry.min_height = o.min_height ? static_cast<int>(std::lround(*o.min_height)) : 1;
        e->min_width = std::max(geometry.min_width, 1);
        e->min_height = std::max(geometry.min_height, 1);
        gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));

    g_signal_connect(win, "focus-in-event", G_CALLBACK(focus_in_cb), e);
    g_signal_connect(win, "focus-out-event", G_CALLBACK(focus_out_cb), e);
    g_signal_connect(win, "configure-event", G_CALLBACK(configure_cb), e);
    g_signal_connect(win, "window-state-event", G_CALLBACK(window_state_cb), e);
    g_signal_connect(win, "delete-event", G_CALLBACK(delete_cb), e);
    g_signal_connect(win, "destroy", G_CALLBACK(destroy_cb), e);
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), e);

    if (o.maximized) gtk_window_maximize(GTK_WINDOW(win));
    webkit_web_view_load_uri(view, uri.c_str());
    if (o.visible) {
        if (!o.focused) gtk_window_set_focus_on_map(GTK_WINDOW(win), FALSE);
        gtk_widget_show_all(win);
        if (o.focused) {
            gtk_window_present(GTK_WINDOW(win));
            gtk_widget_grab_focus(GTK_WIDGET(view));
        }
    } else {
        gtk_widget_show(GTK_WIDGET(view));
    }
    return Window(m_gate, o.label);
}

void AppImpl::window_event(WinEntry& entry, const WindowEvent& event) {
    auto handlers = entry.handlers;  // a handler may add handlers
    for (auto& h : handlers) h(event);
}

void AppImpl::window_destroyed(WinEntry* entry) {
    std::string label = entry->label;
    auto handlers = std::move(entry->handlers);
    g_signal_handlers_disconnect_by_data(entry->window, entry);
    g_signal_handlers_disconnect_by_data(entry->view, entry);
    std::erase_if(m_listeners, [&](const Listener& l) { return l.webview == label; });
    m_windows.erase(label);  // frees `entry`
    for (auto& h : handlers) h(WindowEvent{WindowEvent::Kind::Destroyed, false});
}

void AppImpl::view_committed(WinEntry& entry) {
    // A new document has none of the old one's handlers.
    std::erase_if(m_listeners, [&](const Listener& l) { return l.webview == entry.label; });
}

void AppImpl::add_window_handler(const std::string& label, std::function<void(const WindowEvent&)> handler) {
    if (auto* e = find(label)) e->handlers.push_back(std::move(handler));
}

void AppImpl::close_all_windows() {
    std::vector<GtkWidget*> windows;
    for (auto& [label, e] : m_windows) windows.push_back(GTK_WIDGET(e->window));
    for (auto* w : windows) gtk_widget_destroy(w);
}

base::Result<void> AppImpl::emit(const std::string& name, const Json& payload) {
    if (App::on_main_thread()) {
        emit_on_main(name, payload, nullptr);
        return base::success();
    }
    if (!m_gate->post([name, payload](AppImpl& app) { app.emit_on_main(name, payload, nullptr); }))
        return base::Error{MainGate::kStopped};
    return base::success();
}

void AppImpl::emit_on_main(const std::string& name, const Json& payload, const std::string* only_webview) {
    std::vector<std::string> targets;
    for (const auto& l : m_listeners) {
        if (l.event != name) continue;
        if (only_webview && l.webview != *only_webview) continue;
        if (std::find(targets.begin(), targets.end(), l.webview) == targets.end()) targets.push_back(l.webview);
    }
    if (targets.empty()) return;
    std::string script = "window.__WEBSHELL__&&window.__WEBSHELL__.event.__dispatch(" + dump_json(Json(name)) + "," +
                         dump_json(payload) + ");";
    for (const auto& label : targets) {
        if (auto* e = find(label))
            webkit_web_view_evaluate_javascript(e->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
    }
}

void AppImpl::exit(int status) { (void)handle().exit(status); }

AppHandle AppImpl::handle() { return AppHandle(m_gate); }

void AppImpl::quit(int status) {
    m_exit_status = status;
    m_exit_requested = true;
    close_all_windows();
    if (m_gapp) g_application_quit(G_APPLICATION(m_gapp));
}

base::Result<void> clear_website_data(const std::shared_ptr<MainGate>& gate) {
    struct Wait {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::string error;
    };
    auto wait = std::make_shared<Wait>();
    auto start = [wait](AppImpl& app) {
        auto* manager = webkit_web_context_get_website_data_manager(app.web_context());
        auto* holder = new std::shared_ptr<Wait>(wait);
        webkit_website_data_manager_clear(
            manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Wait>> w(static_cast<std::shared_ptr<Wait>*>(data));
                GErrorHolder error;
                bool ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                                   error.out());
                std::lock_guard lock((*w)->mutex);
                if (!ok) (*w)->error = "clearing the browsing data failed: " + error.message();
                (*w)->done = true;
                (*w)->cv.notify_all();
            },
            holder);
    };
    // The engine answers through the main loop, so the main thread keeps it
    // turning while it waits; another thread just waits.
    constexpr gint64 kLimitUs = 30 * G_USEC_PER_SEC;
    if (App::on_main_thread()) {
        AppImpl* app = gate->app_on_main();
        if (!app) return base::Error{MainGate::kStopped};
        start(*app);
        gint64 deadline = g_get_monotonic_time() + kLimitUs;
        guint wake = g_timeout_add(100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        for (;;) {
            {
                std::lock_guard lock(wait->mutex);
                if (wait->done) break;
            }
            if (g_get_monotonic_time() > deadline) break;
            g_main_context_iteration(nullptr, TRUE);
        }
        g_source_remove(wake);
    } else {
        if (!gate->post(start)) return base::Error{MainGate::kStopped};
        std::unique_lock lock(wait->mutex);
        wait->cv.wait_for(lock, std::chrono::microseconds(kLimitUs), [&] { return wait->done; });
    }
    std::lock_guard lock(wait->mutex);
    if (!wait->done) return base::Error{"clearing the browsing data did not finish in time"};
    if (!wait->error.empty()) return base::Error{wait->error};
    return base::success();
}

// ---- Schemes -----------------------------------------------------------------

void AppImpl::handle_asset(WebKitURISchemeRequest* request) {
    const char* raw = webkit_uri_scheme_request_get_path(request);
    std::string path;
    if (!raw || !percent_decode(raw, path) || path.empty() || path.front() != '/') path = "/index.html";
    std::optional<Asset> asset;
    if (m_context.assets) {
        asset = m_context.assets(path);
        if (!asset) asset = m_context.assets("/index.html");
    }
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page at %s", path.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* type = asset->mime_type.empty() ? "application/octet-stream" : asset->mime_type.c_str();
    finish_request(request, 200, asset->bytes, type, false);
}

void AppImpl::handle_ipc(WebKitURISchemeRequest* request) {
    auto refuse = [&](int status, const std::string& text) {
        finish_request(request, status, error_body(text), "application/json", true);
    };
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::strcmp(method, "OPTIONS") == 0) {
        finish_request(request, 204, "", nullptr, true);
        return;
    }
    if (!method || std::strcmp(method, "POST") != 0) {
        refuse(405, "calls must be POST requests");
        return;
    }
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* key = headers ? soup_message_headers_get_one(headers, kKeyHeader) : nullptr;
    if (!key || !equal_keys(key, call_key())) {
        refuse(403, "call refused: missing or wrong call key");
        return;
    }
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    WinEntry* caller = view ? find_by_view(view) : nullptr;
    if (!caller) {
        refuse(403, "call refused: the calling web view is not known");
        return;
    }

    // The command name is the path of the request, percent-encoded by the page.
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string prefix = std::string(kIpcScheme) + "://localhost/";
    std::string command;
    if (uri.rfind(prefix, 0) != 0) {
        refuse(400, "call refused: malformed call address");
        return;
    }
    std::string encoded = uri.substr(prefix.size());
    encoded = encoded.substr(0, encoded.find_first_of("?#"));
    if (!percent_decode(encoded, command) || !base::is_valid_utf8(command)) {
        refuse(400, "call refused: malformed command name");
        return;
    }

    // The grants decide from here: a page without a usable origin matches no
    // grant, and no grant names an empty key; both get the grants' refusal.
    const std::string label = caller->label;
    auto origin = classify_origin(headers ? soup_message_headers_get_one(headers, "Origin") : nullptr);
    if (!origin || !m_context.grants || !m_context.grants(command, label, label, *origin)) {
        refuse(403, "Command " + command + " not allowed by ACL");
        return;
    }

    std::optional<Args> args;
    {
        Body body;
        read_body(request, body);
        const char* type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
        bool bytes = type && std::string_view(type).rfind("application/octet-stream", 0) == 0;
        if (bytes) {
            args.emplace(command, std::string(body.view()));
        } else {
            std::optional<Json> json = body.empty() ? Json::object() : read_json(body.view());
            if (!json) {
                refuse(400, "invalid args for command `" + command + "`: the body is not JSON");
                return;
            }
            args.emplace(command, std::move(*json));
        }
    }  // the body's text is freed here; its strings are in the arguments

    auto sink = std::make_shared<IpcSink>(m_gate, GRef<WebKitURISchemeRequest>::retain(request), command);
    Responder responder{sink};
    sink.reset();
    InvokeMessage message{command, Window(m_gate, label), std::move(*args), responder};
    try {
        if (command.rfind("plugin:", 0) == 0) {
            builtin(message, *caller);
            return;
        }
        bool handled = m_handler && m_handler(message);
        if (!handled) responder.reject("command " + command + " not found");
    } catch (const std::exception& e) {
        responder.reject("command " + command + " failed: " + e.what());
    } catch (...) {
        responder.reject("command " + command + " failed");
    }
}

// ---- Start and run -------------------------------------------------------------

namespace {
void activate_cb(GApplication*, gpointer data) { app_of(data)->handle_activate(); }
}  // namespace

void AppImpl::handle_activate() {
    if (m_activated) return;
    m_activated = true;

    // The application's web data (cookies included) persists under its own
    // identifier, as a desktop application's does; clear_browsing_data wipes it.
    if (auto dirs = data_directories(m_context.identifier)) {
        auto manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
            "base-data-directory", dirs->first.c_str(), "base-cache-directory", dirs->second.c_str(), nullptr));
        m_web_context = GRef<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(
            g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(), nullptr)));
        std::string cookies = dirs->first + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(m_web_context.get()),
                                                     cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    } else {
        m_web_context = GRef<WebKitWebContext>::adopt(webkit_web_context_new());
    }
    // Both schemes are registered before any view exists. Pages of both are
    // secure contexts; the IPC scheme also takes cross-origin fetches, since
    // every page calls it from its own origin.
    webkit_web_context_register_uri_scheme(m_web_context.get(), kAssetScheme, asset_request_cb, this, nullptr);
    webkit_web_context_register_uri_scheme(m_web_context.get(), kIpcScheme, ipc_request_cb, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, kIpcScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);

    const int size = m_context.default_icon_size;
    if (size > 0 && m_context.default_icon_rgba.size() == static_cast<size_t>(size) * size * 4) {
        GBytesPtr pixels(g_bytes_new(m_context.default_icon_rgba.data(), m_context.default_icon_rgba.size()));
        auto icon = GRef<GdkPixbuf>::adopt(
            gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4));
        if (icon) gtk_window_set_default_icon(icon.get());
    }

    m_ready = true;
    auto setup = std::move(m_setup);
    base::Result<void> result = base::success();
    if (setup) {
        try {
            result = setup(*this);
        } catch (const std::exception& e) {
            result = base::Error{e.what()};
        } catch (...) {
            result = base::Error{"unknown failure"};
        }
    }
    if (!result) {
        std::fprintf(stderr, "window shell: the application's set-up failed: %s\n", result.error().message.c_str());
        m_setup_failed = true;
        close_all_windows();
        g_application_quit(G_APPLICATION(m_gapp));
    }
}

base::Result<int> AppImpl::run(SetupFn setup) {
    g_main_thread = std::this_thread::get_id();
    m_setup = std::move(setup);
    if (!gtk_init_check(nullptr, nullptr)) return base::Error{"cannot open the display"};
    m_gapp = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    if (!m_gapp) return base::Error{"cannot create the application"};
    g_signal_connect(m_gapp, "activate", G_CALLBACK(activate_cb), this);
    int status = g_application_run(G_APPLICATION(m_gapp), 0, nullptr);

    // No more posts from now on; run what was queued, so that waiting threads
    // get their answers (closed windows answer errors). Other threads hold the
    // gate only, so everything below, and the application itself, is released
    // here on the main thread.
    m_gate->close();
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    close_all_windows();
    m_web_context = {};
    g_object_unref(m_gapp);
    m_gapp = nullptr;
    if (m_setup_failed) std::exit(1);
    if (m_exit_requested) return m_exit_status;
    return status;
}

}  // namespace internal

// ---- Public interface ----------------------------------------------------------

void Responder::resolve(Json value) const {
    if (m_sink) m_sink->answer(true, internal::dump_json(value));
}

void Responder::reject(std::string error) const {
    if (m_sink) m_sink->answer(false, internal::dump_json(Json(std::move(error))));
}

bool AppHandle::exit(int status) const {
    if (!m_gate) return false;
    if (App::on_main_thread()) {
        internal::AppImpl* app = m_gate->app_on_main();
        if (!app) return false;
        app->quit(status);
        return true;
    }
    return m_gate->post([status](internal::AppImpl& app) { app.quit(status); });
}

void end_process(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(status);
}

base::Result<int> run(Context context, InvokeHandler handler, SetupFn setup) {
    // The application object stays until the process ends and is never
    // destroyed: a command task queued just before the loop ended may still
    // start afterwards with its plain App&, and must then find the closed gate
    // (every request refused) rather than a destroyed object. Every GObject it
    // held is already released at the end of AppImpl::run, on the main thread.
    static std::vector<internal::AppImpl*>* const kept = new std::vector<internal::AppImpl*>;
    auto* app = new internal::AppImpl(std::move(context), std::move(handler));
    kept->push_back(app);
    return app->run(std::move(setup));
}

}  // namespace webshell
