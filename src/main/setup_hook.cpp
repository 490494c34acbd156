#include "src/main/setup_hook.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/base/env.h"
#include "platform/base/text.h"
#include "platform/url/url.h"
#include "scripts/desktop_bridge.h"
#include "src/main/dispatcher.h"
#include "src/main/permission_policy.h"
#include "src/main/script_literal.h"
#include "src/main/updater.h"
#include "src/signin/signin.h"

namespace shell {

namespace {

[[noreturn]] void invalid_start_address(const std::string& reason) {
    std::fprintf(stderr, "invalid start address: %s\n", reason.c_str());
    std::fflush(stderr);
    std::abort();
}

// The language part of a locale name: up to the first "_", ".", "-" or "@".
std::string_view locale_prefix(std::string_view value) {
    return value.substr(0, value.find_first_of("_.-@"));
}

}  // namespace

std::string boot_language() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = base::read_env_var(name);
        if (!value) continue;
        std::string lower = base::lowercase_text(locale_prefix(*value));
        if (lower.size() == 2) return lower;
    }
    return {};
}

std::string main_init_script(std::string_view start_address, std::string_view boot_language) {
    std::string script = "window.__QX_PANEL_URL=" + script_string_literal(start_address) + ";\n";
    script += "window.__QX_BOOT_LANG=" + script_string_literal(boot_language) + ";\n";
    script += scripts::desktop_bridge_script();
    return script;
}

bool begins_with_http(std::string_view address) { return address.starts_with("http"); }

webshell::WindowUrl main_window_url(std::string_view opening_address) {
    if (!begins_with_http(opening_address)) return webshell::Embedded{"index.html"};
    auto parsed = url::parse_url(opening_address);
    if (!parsed) invalid_start_address(parsed.error().message);
    return webshell::External{parsed->href()};
}

std::optional<std::string> expected_host_of(std::string_view start_address) {
    auto parsed = url::parse_url(start_address);
    if (!parsed) return std::nullopt;
    return url::url_host_text(*parsed);
}

base::Result<void> setup_hook(webshell::App& app, ShellStartup startup) {
    // The dispatcher answers commands through the application; it has it
    // before any window, and so any command, exists.
    set_app(app);
    // Registered before any window exists, so before any update command can
    // arrive. A slot that is already managed stays.
    app.manage_state(std::make_shared<UpdateSlot>());

    // The shared sign-in's start step logs its start line and yields the
    // hand-off address of the sign-in service or a copy of the start address;
    // with the switch on it may hold this thread for the device lock and two
    // requests.
    std::string opening_address = start_shared_session(startup.start_address);

    webshell::WindowOptions options;
    options.label = kMainLabel;
    options.url = main_window_url(opening_address);
    options.title = std::move(startup.title);
    options.width = kMainWidth;
    options.height = kMainHeight;
    options.min_width = kMainMinWidth;
    options.min_height = kMainMinHeight;
    options.maximized = true;
    options.visible = true;
    // Drag and drop inside the page is left to the page.
    options.drag_drop = false;
    options.init_scripts = {main_init_script(startup.start_address, boot_language())};

    auto window = app.build_webview_window(std::move(options));
    if (!window) return window.error();

    // Both closures run at once on this (the main) thread; a web view that
    // cannot be reached is ignored.
    (void)window->with_platform_webview([](WebKitWebView* view) { enable_webview_media(view); });
    // The policy only applies to a main window started on an http(s) address:
    // the test is on the start address itself, not on the opening address.
    if (begins_with_http(startup.start_address)) {
        (void)window->with_platform_webview(
            [host = expected_host_of(startup.start_address)](WebKitWebView* view) mutable {
                connect_permission_request(std::move(host), view);
            });
    }

    // With shared sign-in on (read afresh), the focus re-check of the main
    // window and the sign-out watcher thread, each with its own copy of the
    // start address.
    if (shared_signin_enabled()) install_signout_watch(*window, startup.start_address);

    return base::success();
}

}  // namespace shell
