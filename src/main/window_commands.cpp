#include "src/main/window_commands.h"

#include <string>
#include <utility>

#include "src/main/command_args.h"
#include "src/main/dispatcher.h"
#include "src/main/panel.h"
#include "scripts/desktop_bridge.h"
#include "src/main/script_literal.h"
#include "src/main/setup_hook.h"
#include "platform/os/process.h"

namespace shell {
namespace {

using webshell::InvokeMessage;
using webshell::Json;

void answer(const InvokeMessage& msg, const base::Result<void>& r) {
    if (r) msg.responder.resolve(nullptr);
    else msg.responder.reject(r.error().message);
}

// The calling window, or an answered fault when the call came from elsewhere.
const webshell::Window* calling_window(const InvokeMessage& msg) {
    if (msg.window) return &*msg.window;
    msg.responder.reject("command `" + msg.command + "`: the call did not come from a window with a web view");
    return nullptr;
}

std::string fault_text(AddressFault fault) {
    switch (fault) {
        case AddressFault::NoPanelAddress: return "no panel address";
        case AddressFault::BadAddress: return "bad address";
        case AddressFault::ForeignHost: return "foreign host refused";
    }
    return "bad address";
}

}  // namespace

std::string open_window_init_script() {
    std::string script = "window.__QX_PANEL_URL=";
    // The panel address as the URL parser serialises it; it is a constant of
    // ours, so a parse failure is refused by the command before this is built.
    auto panel = url::parse_url(panel_address());
    script += script_string_literal(panel ? panel->href() : panel_address());
    script += ";\n";
    script += scripts::desktop_bridge_script();
    return script;
}


void window_ctl(InvokeMessage& msg) {
    const webshell::Window* window = calling_window(msg);
    if (!window) return;
    // All three are read before the op is looked at, so a bad width or height
    // is answered for every op, "close" included.
    SHELL_TRY_ARG(op, msg.args.text("op"));
    SHELL_TRY_ARG(width, msg.args.optional_number("width"));
    SHELL_TRY_ARG(height, msg.args.optional_number("height"));

    if (op == "size") {
        // Leaving full screen and maximised state may fail when the window is
        // in neither; only the size itself is the command's purpose.
        (void)window->set_fullscreen(false);
        (void)window->unmaximize();
        auto sized = window->set_inner_size(apply_size_rule(width, kCtlWidth), apply_size_rule(height, kCtlHeight));
        if (!sized) {
            msg.responder.reject(sized.error().message);
            return;
        }
        (void)window->center();
        msg.responder.resolve(nullptr);
    } else if (op == "close") {
        answer(msg, window->close());
    } else if (op == "front") {
        (void)window->show();
        answer(msg, window->focus());
    } else if (op == "framed") {
        answer(msg, window->set_decorations(true));
    } else if (op == "frameless") {
        answer(msg, window->set_decorations(false));
    } else if (op == "maximize") {
        answer(msg, window->maximize());
    } else if (op == "fullscreen") {
        answer(msg, window->set_fullscreen(true));
    } else {
        msg.responder.reject("tavro_window_ctl: unknown op");
    }
}

void open_window(webshell::App& app, InvokeMessage& msg) {
    SHELL_TRY_ARG(address, msg.args.text("url"));
    SHELL_TRY_ARG(width, msg.args.optional_number("width"));
    SHELL_TRY_ARG(height, msg.args.optional_number("height"));
    SHELL_TRY_ARG(given_label, msg.args.optional_text("label"));
    SHELL_TRY_ARG(given_title, msg.args.optional_text("title"));

    auto checked = check_panel_host_address(address, panel_address());
    if (auto* fault = std::get_if<AddressFault>(&checked)) {
        msg.responder.reject("tavro_open_window: " + fault_text(*fault));
        return;
    }
    const url::Url& target = std::get<url::Url>(checked);

    webshell::WindowOptions options;
    options.label = window_label(given_label);
    options.url = webshell::External{target.href()};
    options.title = given_title ? *given_title : std::string(kDefaultWindowTitle);
    options.width = apply_size_rule(width, kOpenWidth);
    options.height = apply_size_rule(height, kOpenHeight);
    options.focused = true;
    options.init_scripts = {open_window_init_script()};

    // The lookup and the build run in one step on the main thread, so no other
    // call can take the label in between.
    // Stays an error when the main loop has already ended and the step never ran.
    base::Result<void> outcome = base::Error{"tavro_open_window: the shell is shutting down"};
    app.run_on_main([&] {
        if (auto existing = app.window(options.label)) {
            // An open window with this label comes to the front and keeps its
            // page, size and title.
            (void)existing->show();
            (void)existing->focus();
            outcome = base::success();
            return;
        }
        // The main window is made by the set-up hook alone, with its
        // permission policy and sign-out watcher; once it has closed, its
        // label opens nothing.
        if (options.label == kMainLabel) {
            outcome = base::Error{"tavro_open_window: the main window is not opened again"};
            return;
        }
        auto built = app.build_webview_window(std::move(options));
        if (!built) {
            outcome = built.error();
            return;
        }
        (void)built->focus();
        outcome = base::success();
    });
    answer(msg, outcome);
}


void open_app_window(InvokeMessage& msg) {
    SHELL_TRY_ARG(address, msg.args.text("url"));
    auto checked = check_panel_host_address(address, panel_address());
    if (auto* fault = std::get_if<AddressFault>(&checked)) {
        // Only the panel-address fault names the command.
        if (*fault == AddressFault::NoPanelAddress) msg.responder.reject("tavro_open_app_window: no panel address");
        else msg.responder.reject(fault_text(*fault));
        return;
    }
    const url::Url& target = std::get<url::Url>(checked);
    auto exe = os::self_exe_path();
    if (!exe) {
        msg.responder.reject(exe.error().message);
        return;
    }
    // The second copy gets the serialised address as its only argument and
    // inherits our streams, environment and working directory; nothing of it is
    // kept.
    answer(msg, os::spawn_detached(*exe, {target.href()}, os::Output::Inherit));
}


void gate_show(InvokeMessage& msg) {
    const webshell::Window* window = calling_window(msg);
    if (!window) return;
    if (!is_own_main_page(*window)) {
        msg.responder.reject("gate: not the application's own page");
        return;
    }
    answer(msg, window->show());
}

void app_ready(InvokeMessage& msg) {
    const webshell::Window* window = calling_window(msg);
    if (!window) return;
    if (!is_own_main_page(*window)) {
        msg.responder.reject("ready: not the application's own page");
        return;
    }
    msg.responder.resolve(nullptr);
}

}  // namespace shell
