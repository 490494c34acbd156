#pragma once
// The application behind webshell::App: GTK application, web context,
// window registry, IPC bridge, events, managed state and the task runtime.
// Everything named "main thread only" is touched by the GTK thread alone.

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/webshell/gobject.h"
#include "platform/webshell/internal.h"
#include "platform/webshell/task_pool.h"
#include "platform/webshell/webshell.h"

namespace webshell::internal {

// One window and its web view (main thread only).
struct WinEntry {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::vector<std::function<void(const WindowEvent&)>> handlers;
    int x = 0, y = 0, width = 0, height = 0;
    bool configured = false;
    GdkWindowState state = GdkWindowState(0);
    bool devtools_open = false;

    // Size and position requests go to the window manager, which answers
    // later (and, leaving maximised or full-screen state, restores its own
    // saved geometry first). A recent request is therefore remembered, and
    // applied again when the window leaves those states or its size changes.
    int min_width = 1, min_height = 1;
    int requested_width = 0, requested_height = 0;
    gint64 size_requested_until = 0;  // monotonic µs
    gint64 recenter_until = 0;
};

// Moves the window so that its frame is centred on its monitor's work area,
// using the size most recently asked for while that request is fresh.
void center_window(WinEntry& entry);
// Asks for an inner size (clamped to the window's minimum) and remembers it.
void request_inner_size(WinEntry& entry, int width, int height);

struct Listener {
    std::string webview;
    std::string frame;  // the page API's name for the frame that listens
    std::string event;
    uint64_t id = 0;
};

class AppImpl;

// What threads other than the main one hold of the application. While the
// event loop runs it queues work for the main thread, which then runs with the
// application; once the loop has ended it refuses every request and touches
// nothing of the application. It never keeps the application alive: only the
// main thread destroys that.
class MainGate {
public:
    explicit MainGate(AppImpl* app) : m_app(app) {}

    // Queues `fn` on the main loop; false once the loop has ended.
    bool post(std::function<void(AppImpl&)> fn);
    // Main thread: refuses every later request.
    void close();
    // Main thread: the application, or none once the loop has ended.
    AppImpl* app_on_main();

    // Runs `fn` on the main thread and gives its result; at once when called
    // there. An error when the loop has ended.
    template <class T>
    base::Result<T> on_main(std::function<base::Result<T>(AppImpl&)> fn) {
        if (App::on_main_thread()) {
            AppImpl* app = app_on_main();
            if (!app) return base::Error{kStopped};
            return fn(*app);
        }
        struct Slot {
            std::mutex mutex;
            std::condition_variable cv;
            std::optional<base::Result<T>> result;
        };
        auto slot = std::make_shared<Slot>();
        bool posted = post([slot, fn = std::move(fn)](AppImpl& app) {
            auto r = fn(app);
            std::lock_guard lock(slot->mutex);
            slot->result.emplace(std::move(r));
            slot->cv.notify_all();
        });
        if (!posted) return base::Error{kStopped};
        std::unique_lock lock(slot->mutex);
        slot->cv.wait(lock, [&] { return slot->result.has_value(); });
        return std::move(*slot->result);
    }

    static constexpr const char* kStopped = "the window shell has stopped";

private:
    std::mutex m_mutex;
    AppImpl* m_app;  // guarded by m_mutex; null once the loop has ended
};

class AppImpl final : public App {
public:
    AppImpl(Context context, InvokeHandler handler);
    ~AppImpl() override;

    base::Result<int> run(SetupFn setup);

    base::Result<Window> build_webview_window(WindowOptions options) override;
    std::optional<Window> window(const std::string& label) override;
    base::Result<void> emit(const std::string& name, const Json& payload) override;
    void exit(int status) override;
    AppHandle handle() override;
    void post_to_main(std::function<void()> fn) override;
    void run_on_main(std::function<void()> fn) override;
    void spawn(std::function<void()> task) override;
    void spawn_blocking_raw(std::function<void()> job, std::function<void(bool completed)> done) override;

    const std::shared_ptr<MainGate>& gate() const { return m_gate; }

    // Queues `fn` on the main loop; false once the loop has ended.
    bool post(std::function<void()> fn);

    // Runs `fn` on the main thread and gives its result; at once when called there.
    template <class T>
    base::Result<T> on_main(std::function<base::Result<T>()> fn) {
        return m_gate->on_main<T>([fn = std::move(fn)](AppImpl&) { return fn(); });
    }

    // Main thread: ends the loop with `status`, closing every window.
    void quit(int status);

    // Main thread only.
    WinEntry* find(const std::string& label);
    WinEntry* find_by_view(WebKitWebView* view);
    base::Result<WinEntry*> require(const std::string& label);
    void add_window_handler(const std::string& label, std::function<void(const WindowEvent&)> handler);
    const Context& context() const { return m_context; }
    WebKitWebContext* web_context() const { return m_web_context.get(); }

    // Built-in commands ("plugin:..."), answered through the message's responder.
    void builtin(InvokeMessage& message, WinEntry& caller);

    // Main-thread handlers of the two schemes and of window signals.
    void handle_asset(WebKitURISchemeRequest* request);
    void handle_ipc(WebKitURISchemeRequest* request);
    void window_event(WinEntry& entry, const WindowEvent& event);
    void window_destroyed(WinEntry* entry);
    void view_committed(WinEntry& entry);
    void handle_activate();

private:
    void manage_state_any(std::type_index type, std::shared_ptr<void> value) override;
    std::shared_ptr<void> state_any(std::type_index type) const override;

    base::Result<Window> build_on_main(WindowOptions options);
    void emit_on_main(const std::string& name, const Json& payload, const std::string* only_webview);
    void close_all_windows();

    Context m_context;
    InvokeHandler m_handler;
    SetupFn m_setup;

    // Main thread only.
    GtkApplication* m_gapp = nullptr;
    GRef<WebKitWebContext> m_web_context;
    std::map<std::string, std::unique_ptr<WinEntry>> m_windows;
    std::vector<Listener> m_listeners;
    bool m_activated = false;
    bool m_ready = false;
    bool m_setup_failed = false;

    std::shared_ptr<MainGate> m_gate = std::make_shared<MainGate>(this);

    // Main thread only.
    bool m_exit_requested = false;
    int m_exit_status = 0;

    mutable std::mutex m_state_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_state;

    std::once_flag m_pools_once;
    std::shared_ptr<TaskPool> m_async_pool;
    std::shared_ptr<TaskPool> m_blocking_pool;
    void ensure_pools();

    friend class AppAccess;
};

// Clears the web data of every window (cookies, storage, caches) and answers
// once the engine has finished; from any thread.
base::Result<void> clear_website_data(const std::shared_ptr<MainGate>& gate);

// JSON error text body and the HTTP answer of a scheme request (main thread).
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& body, const char* content_type,
                    bool cors);

}  // namespace webshell::internal
