#include "src/main/dispatcher.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/base/text.h"
#include "src/main/command_args.h"
#include "src/main/panel.h"
#include "src/main/speech.h"
#include "src/main/updater.h"
#include "src/main/window_commands.h"
#include "src/signin/signin.h"

namespace shell {
namespace {

using webshell::App;
using webshell::InvokeMessage;
using webshell::Json;

std::atomic<App*> g_app{nullptr};

App& current_app() {
    App* app = g_app.load(std::memory_order_acquire);
    if (!app) {
        // Calls come from windows, and windows are built after the set-up hook
        // has handed the application over: reaching this is a wiring fault.
        std::fputs("command dispatcher: called before the application was handed over\n", stderr);
        std::abort();
    }
    return *app;
}

void answer(const InvokeMessage& msg, const base::Result<void>& r) {
    if (r) msg.responder.resolve(nullptr);
    else msg.responder.reject(r.error().message);
}

// A text answer goes to the page as a JSON string, so it must be UTF-8.
void answer(const InvokeMessage& msg, const base::Result<std::string>& r) {
    if (r) msg.responder.resolve(base::to_valid_utf8(*r));
    else msg.responder.reject(r.error().message);
}

// ---- Speech -------------------------------------------------------------------------

void run_tts_available(App&, InvokeMessage& msg) { msg.responder.resolve(tts_available()); }

// The nearest 32-bit float; magnitudes beyond its range become infinities
// (a plain conversion of such a double is undefined).
float to_float(double v) {
    if (v > FLT_MAX) return INFINITY;
    if (v < -FLT_MAX) return -INFINITY;
    return static_cast<float>(v);
}

void run_tts_speak(App&, InvokeMessage& msg) {
    SHELL_TRY_ARG(text, msg.args.text("text"));
    SHELL_TRY_ARG(lang, msg.args.optional_text("lang"));
    SHELL_TRY_ARG(rate, msg.args.optional_number("rate"));
    answer(msg, tts_speak(text, lang, rate ? to_float(*rate) : 1.0f));
}

void run_tts_stop(App&, InvokeMessage& msg) {
    tts_stop();
    msg.responder.resolve(nullptr);
}

// ---- Updates ------------------------------------------------------------------------

constexpr const char kUpdateProgressEvent[] = "tavro://update-progress";

// The download slot from managed state; the set-up hook registers it before
// any page can call. A missing slot is answered as a state fault.
std::shared_ptr<UpdateSlot> update_slot(App& app, const InvokeMessage& msg) {
    auto slot = app.state<UpdateSlot>();
    if (!slot) {
        msg.responder.reject("state not managed for field `slot` on command `" + msg.command + "`");
    }
    return slot;
}

void run_update_begin(App& app, InvokeMessage& msg) {
    auto slot = update_slot(app, msg);
    if (!slot) return;
    SHELL_TRY_ARG(filename, msg.args.text("filename"));
    SHELL_TRY_ARG(total, msg.args.optional_unsigned_integer("total"));
    answer(msg, update_begin(*slot, filename, total.value_or(0)));
}

void run_update_chunk(App& app, InvokeMessage& msg) {
    auto slot = update_slot(app, msg);
    if (!slot) return;
    // A view of the piece inside the arguments: a megabyte is not copied.
    SHELL_TRY_ARG(data, msg.args.text_view("data"));
    auto received = update_chunk(*slot, data, [&app](const UpdateProgress& progress) {
        // A failure to send the progress changes nothing for the download.
        Json payload = Json::parse(update_progress_json(progress), nullptr, false);
        if (!payload.is_discarded()) (void)app.emit(kUpdateProgressEvent, payload);
    });
    if (received) msg.responder.resolve(*received);
    else msg.responder.reject(received.error().message);
}

void run_update_install(App& app, InvokeMessage& msg) {
    auto slot = update_slot(app, msg);
    if (!slot) return;
    // The exit thread may outlive the event loop: it keeps a handle, and when
    // its request can no longer be delivered it ends the process itself.
    answer(msg, update_install(*slot, [handle = app.handle()](int status) {
        if (!handle.exit(status)) webshell::end_process(status);
    }));
}

// ---- Window commands --------------------------------------------------------------------

void run_window_ctl(App&, InvokeMessage& msg) { window_ctl(msg); }
void run_open_window(App& app, InvokeMessage& msg) { open_window(app, msg); }
void run_open_app_window(App&, InvokeMessage& msg) { open_app_window(msg); }
void run_gate(App&, InvokeMessage& msg) { gate_show(msg); }
void run_app_ready(App&, InvokeMessage& msg) { app_ready(msg); }

// ---- The table -------------------------------------------------------------------------

using Body = void (*)(App&, InvokeMessage&);

struct Row {
    std::string_view name;
    Body body;  // none: not handled (yet)
};


// In the order of kCommandTable (checked below).
constexpr Row kRows[] = {
    {"tts_available", &run_tts_available},
    {"tts_speak", &run_tts_speak},
    {"tts_stop", &run_tts_stop},
    {"tavro_gate_open", &run_gate},
    {"tavro_gate_show", &run_gate},
    {"tavro_app_ready", &run_app_ready},
    {"tavro_open_app_window", &run_open_app_window},
    {"tavro_update_begin", &run_update_begin},
    {"tavro_update_chunk", &run_update_chunk},
    {"tavro_update_install", &run_update_install},
    // Sign-in commands: not handled until src/signin provides their bodies.
    {"tavro_signin_state", &tavro_signin_state},
    {"tavro_window_ctl", &run_window_ctl},
    {"tavro_open_window", &run_open_window},
    {"tavro_signin_mint", &tavro_signin_mint},
    {"tavro_signin_share", &tavro_signin_share},
    {"tavro_signin_forget", &tavro_signin_forget},
    {"tavro_signin_forget_here", &tavro_signin_forget_here},
};

constexpr bool rows_follow_table() {
    if (std::size(kRows) != kCommandTable.size()) return false;
    for (std::size_t i = 0; i < kCommandTable.size(); ++i) {
        if (kRows[i].name != kCommandTable[i].name) return false;
    }
    return true;
}
static_assert(rows_follow_table(), "the bodies must follow the command table row for row");

}  // namespace

void set_app(App& app) { g_app.store(&app, std::memory_order_release); }

bool invoke_handler(InvokeMessage& msg) {
    auto index = find_command(msg.command);
    if (!index) return false;
    Body body = kRows[*index].body;
    if (!body) return false;

    App& app = current_app();
    if (kCommandTable[*index].run == CommandRun::Inline) {
        body(app, msg);
        return true;
    }
    // The task owns the whole message (responder, calling window, arguments)
    // and answers when it is done; nobody waits for it.
    app.spawn([&app, body, task_msg = std::move(msg)]() mutable { body(app, task_msg); });
    return true;
}

bool is_own_main_page(const webshell::Window& window) {
    auto current = window.url();
    std::optional<std::string> shown;
    if (current) shown = std::move(*current);
    return is_own_main_page_at(window.label(), shown, panel_address());
}

}  // namespace shell
