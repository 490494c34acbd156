#pragma once
// The window shell: a GTK application whose windows each hold one WebKit web
// view under the window's label, an IPC bridge from page scripts to named
// native commands behind a grant check, events to pages, an embedded-asset page
// server, managed state and a task runtime.
//
//   webshell::Context ctx = ...;                       // identity, icon, assets, grants
//   webshell::run(std::move(ctx), handler, [](webshell::App& app) -> base::Result<void> {
//       webshell::WindowOptions o; o.label = "main"; o.url = webshell::External{"https://..."};
//       auto w = app.build_webview_window(std::move(o));
//       return w ? base::success() : base::Result<void>(w.error());
//   });
//
// Threads: the GTK main thread owns every window and web view, and releases
// them, with every other object of GTK and WebKit, when `run` ends. The
// application object itself stays until the process ends, refusing every
// request once the loop has ended, so a task still holding an `App&` then gets
// errors, never a destroyed object. A `Window` is a weak handle
// (the label plus a handle on the application) that any thread may hold; its
// operations are carried to the main thread and their result carried back, and
// an operation on a closed window, or once the event loop has ended, answers an
// error instead of crashing. Neither it nor an `AppHandle` keeps the
// application alive.
//
// Pages: the application's own pages are served from `Context::assets` under
// shell-asset://localhost/ (their origin counts as local); page calls are fetch
// POSTs to shell-ipc://localhost/<command>, carrying the process's call key. The
// caller's origin comes from the request's Origin header, which the engine sets;
// every call passes `Context::grants` (none given: every call is refused) before
// a built-in command or the application's handler runs. Web data (cookies,
// storage, caches) is kept per `Context::identifier` under the user's data and
// cache folders, shared by all windows of the process.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"

typedef struct _WebKitWebView WebKitWebView;

namespace webshell {

// Objects keep their keys in the order they were written or read.
using Json = nlohmann::ordered_json;

// ---- Context handed over at start --------------------------------------------

struct Asset {
    std::string bytes;       // decompressed
    std::string mime_type;   // e.g. "text/html"
};

// Answers the application's own pages; `path` is absolute ("/index.html").
using AssetSource = std::function<std::optional<Asset>(std::string_view path)>;

// Who is calling: a page of the asset scheme (local) or a remote page whose
// origin the engine put in the request.
struct CallOrigin {
    bool local = false;
    std::string address;   // remote: the page origin as an absolute URL text
};

// The grant check: true when `key` may be called from this window and origin.
using GrantCheck = std::function<bool(std::string_view key, std::string_view window_label,
                                      std::string_view webview_label, const CallOrigin& origin)>;

struct Context {
    std::string identifier;     // reported by plugin:app|identifier
    std::string name;           // plugin:app|name
    std::string version;        // plugin:app|version
    std::vector<uint8_t> default_icon_rgba;  // 32 x 32 RGBA, or empty
    int default_icon_size = 32;
    AssetSource assets;
    GrantCheck grants;
    std::vector<std::string> global_api_scripts;  // added to every web view, all frames
};

// ---- Windows -------------------------------------------------------------------

struct External { std::string url; };   // an absolute URL (already normalised)
struct Embedded { std::string path; };  // a path of the asset source, e.g. "index.html"
using WindowUrl = std::variant<External, Embedded>;

struct WindowOptions {
    std::string label;
    WindowUrl url = Embedded{"index.html"};
    std::string title;
    double width = 800, height = 600;             // inner size, logical pixels
    std::optional<double> min_width, min_height;
    bool maximized = false;
    bool visible = true;
    bool focused = true;
    // The shell's own drag-and-drop handling. This shell has none, so drops
    // are left to the engine and the page whichever value is given.
    bool drag_drop = true;
    std::vector<std::string> init_scripts;        // top frame only, before page scripts
};

struct WindowEvent {
    enum class Kind { Focused, Resized, Moved, CloseRequested, Destroyed, Other };
    Kind kind = Kind::Other;
    bool focused = false;  // for Focused: gained (true) or lost (false)
};

class App;
namespace internal {
class AppImpl;
class MainGate;
}  // namespace internal

class Window {
public:
    Window() = default;
    // The window of `app` labelled `label`, open or not.
    Window(App& app, std::string label);

    const std::string& label() const { return m_label; }
    bool exists() const;

    base::Result<void> show() const;
    base::Result<void> focus() const;
    base::Result<void> close() const;
    base::Result<void> center() const;
    base::Result<void> maximize() const;
    base::Result<void> unmaximize() const;
    base::Result<void> set_fullscreen(bool on) const;
    base::Result<void> set_decorations(bool on) const;
    base::Result<void> set_inner_size(double width, double height) const;

    // The web view's current address.
    base::Result<std::string> url() const;
    base::Result<void> navigate(const std::string& url) const;
    // Cookies, local and session storage, IndexedDB and caches; answers once
    // the engine has finished. All windows share one data store, so this
    // clears it for every window.
    base::Result<void> clear_browsing_data() const;
    // Runs `fn` on the main thread with the WebKit web view (at once when called there).
    base::Result<void> with_platform_webview(std::function<void(WebKitWebView*)> fn) const;
    // Adds a handler of the window's events; it runs on the main thread. The
    // request goes through the event loop, so it takes effect after the
    // caller's current main-thread work.
    base::Result<void> on_window_event(std::function<void(const WindowEvent&)> handler) const;

private:
    friend class internal::AppImpl;
    Window(std::shared_ptr<internal::MainGate> gate, std::string label)
        : m_gate(std::move(gate)), m_label(std::move(label)) {}

    std::shared_ptr<internal::MainGate> m_gate;
    std::string m_label;
};

// A handle on the application that any thread may keep and copy. Once the
// event loop has ended its requests are refused and touch nothing.
class AppHandle {
public:
    AppHandle() = default;

    // Asks the event loop to end; the process then exits with `status`. False
    // when the request cannot be delivered because the loop has already ended.
    bool exit(int status) const;

private:
    friend class internal::AppImpl;
    explicit AppHandle(std::shared_ptr<internal::MainGate> gate) : m_gate(std::move(gate)) {}

    std::shared_ptr<internal::MainGate> m_gate;
};

// Runs the window shell's clean-up before exit (the standard streams are
// flushed) and ends the process at once with `status`, without the exit
// handlers and destructors that the main thread may be running at that very
// moment. For a thread that outlives the event loop.
[[noreturn]] void end_process(int status);

// ---- Commands ------------------------------------------------------------------

// Answers the page once. Copyable; the first answer wins, later ones are dropped.
class Responder {
public:
    struct Sink;
    explicit Responder(std::shared_ptr<Sink> sink) : m_sink(std::move(sink)) {}
    void resolve(Json value) const;
    void reject(std::string error) const;

private:
    std::shared_ptr<Sink> m_sink;
};

// The arguments of one call: a JSON object of named arguments, or raw bytes.
class Args {
public:
    Args(std::string command, Json json) : m_command(std::move(command)), m_json(std::move(json)) {}
    Args(std::string command, std::string bytes)
        : m_command(std::move(command)), m_bytes(std::move(bytes)), m_is_bytes(true) {}

    // Required keys: missing or null is an error naming the key and the command.
    base::Result<std::string> text(const char* key) const;
    // As text(), without copying: a view of the string held by these
    // arguments, valid while they live.
    base::Result<std::string_view> text_view(const char* key) const;
    base::Result<double> number(const char* key) const;
    base::Result<uint64_t> unsigned_integer(const char* key) const;
    // Optional keys: missing or null give none.
    base::Result<std::optional<std::string>> optional_text(const char* key) const;
    base::Result<std::optional<double>> optional_number(const char* key) const;
    base::Result<std::optional<uint64_t>> optional_unsigned_integer(const char* key) const;

    bool is_bytes() const { return m_is_bytes; }
    const std::string& bytes() const { return m_bytes; }
    const Json& json() const { return m_json; }

private:
    std::string m_command;
    Json m_json;
    std::string m_bytes;
    bool m_is_bytes = false;
};

struct InvokeMessage {
    std::string command;
    std::optional<Window> window;   // the calling window
    Args args;
    Responder responder;
};

// Returns true when it handled (and will answer) the call; false leaves the
// answer to the window shell's not-found error.
using InvokeHandler = std::function<bool(InvokeMessage&)>;

// ---- Application ---------------------------------------------------------------

class App {
public:
    virtual ~App() = default;

    // Managed state by type: the first value stored under a type stays.
    template <class T>
    void manage_state(std::shared_ptr<T> value) { manage_state_any(typeid(T), std::move(value)); }
    template <class T>
    std::shared_ptr<T> state() const { return std::static_pointer_cast<T>(state_any(typeid(T))); }

    virtual base::Result<Window> build_webview_window(WindowOptions options) = 0;
    virtual std::optional<Window> window(const std::string& label) = 0;

    // Sends an event to every listener of `name` in every web view.
    virtual base::Result<void> emit(const std::string& name, const Json& payload) = 0;

    // Ends the event loop; the process exits with `status`. Safe from any
    // thread while the application lives; a thread that may outlive it keeps
    // a handle() instead.
    virtual void exit(int status) = 0;
    virtual AppHandle handle() = 0;

    // Runs `fn` on the main thread. post_to_main returns at once; run_on_main
    // waits for it (and runs it at once when already on the main thread).
    virtual void post_to_main(std::function<void()> fn) = 0;
    virtual void run_on_main(std::function<void()> fn) = 0;
    static bool on_main_thread();

    // Task runtime: a fixed pool for asynchronous commands, and a growable
    // blocking pool for blocking jobs. `done` runs on the async pool with the
    // job's result, or with an error "worker" when the job threw.
    virtual void spawn(std::function<void()> task) = 0;
    template <class T>
    void spawn_blocking(std::function<T()> job, std::function<void(base::Result<T>)> done) {
        auto slot = std::make_shared<std::optional<T>>();
        spawn_blocking_raw([slot, job = std::move(job)] { slot->emplace(job()); },
                           [slot, done = std::move(done)](bool completed) {
                               if (completed && slot->has_value()) done(std::move(**slot));
                               else done(base::Error{"worker"});
                           });
    }
    // `job` runs on the blocking pool; `done(completed)` then runs on the async
    // pool, with false when the job threw.
    virtual void spawn_blocking_raw(std::function<void()> job, std::function<void(bool completed)> done) = 0;

protected:
    virtual void manage_state_any(std::type_index type, std::shared_ptr<void> value) = 0;
    virtual std::shared_ptr<void> state_any(std::type_index type) const = 0;
};

using SetupFn = std::function<base::Result<void>(App&)>;

// The page-side API script of this window shell: it defines `window.__WEBSHELL__`
// (core.invoke, event.listen / unlisten / emit) and carries this process's
// random call key. The application puts it into Context::global_api_scripts.
const std::string& page_api_script();

// The window shell's own version, reported by plugin:app|shell_version.
const char* shell_version();

// Builds the application and runs its loop on the calling (main) thread until
// the last window has closed or an exit was asked for; gives the exit status,
// or an error when the application or its loop cannot be created. When `setup`
// fails, the window shell prints its own message naming the failed set-up and
// the error, and ends the process with a failure status.
base::Result<int> run(Context context, InvokeHandler handler, SetupFn setup);

}  // namespace webshell
