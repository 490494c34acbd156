#pragma once
// The native command dispatcher and the caller guard.
//
//   // in the set-up hook, before the first window is built:
//   shell::set_app(app);
//   // handed to the window shell:
//   webshell::run(std::move(ctx), shell::invoke_handler, setup);
//
// `invoke_handler` runs on the main thread for every call that passed the
// window shell's grant check and is not one of the window shell's built-in
// commands. It matches the name byte for byte against `kCommandTable`; a
// command that runs inline answers before the handler returns, a command that
// runs as a task is moved with its responder onto the async runtime and
// answers later. Unmatched names return false, and the window shell answers
// them with its not-found error.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/url/url.h"
#include "platform/webshell/webshell.h"

namespace shell {

enum class CommandRun {
    Inline,  // runs to its end on the main thread, inside the handler
    Task,    // runs as a detached task on the async runtime
};

struct CommandEntry {
    std::string_view name;
    CommandRun run;
};

// Every command name this shell answers, with where it runs. Nothing else is
// matched: no aliases, prefixes or case folding.
inline constexpr std::array<CommandEntry, 17> kCommandTable{{
    {"tts_available", CommandRun::Inline},
    {"tts_speak", CommandRun::Inline},
    {"tts_stop", CommandRun::Inline},
    {"tavro_gate_open", CommandRun::Inline},
    {"tavro_gate_show", CommandRun::Inline},
    {"tavro_app_ready", CommandRun::Inline},
    {"tavro_open_app_window", CommandRun::Inline},
    {"tavro_update_begin", CommandRun::Inline},
    {"tavro_update_chunk", CommandRun::Inline},
    {"tavro_update_install", CommandRun::Inline},
    {"tavro_signin_state", CommandRun::Inline},
    {"tavro_window_ctl", CommandRun::Task},
    {"tavro_open_window", CommandRun::Task},
    {"tavro_signin_mint", CommandRun::Task},
    {"tavro_signin_share", CommandRun::Task},
    {"tavro_signin_forget", CommandRun::Task},
    {"tavro_signin_forget_here", CommandRun::Task},
}};

// The index of `name` in `kCommandTable` (whole name, byte for byte), or none.
constexpr std::optional<std::size_t> find_command(std::string_view name) {
    for (std::size_t i = 0; i < kCommandTable.size(); ++i) {
        if (kCommandTable[i].name == name) return i;
    }
    return std::nullopt;
}

// Hands the application to the dispatcher; call once from the set-up hook,
// before any window can call a command. The application must outlive the
// event loop (the window shell owns it for the life of the process).
void set_app(webshell::App& app);

// The dispatcher: true when the call was taken (and is or will be answered),
// false for a name this shell does not handle.
bool invoke_handler(webshell::InvokeMessage& msg);

// The caller guard on plain values: true only when the webview label is
// exactly "main", its current address is an https URL, and that URL's host
// text equals the host text of `panel_address`. `current_url` is none when the
// webview is gone. Port, path, query and fragment are not compared; any fault
// (an address that does not parse) gives false.
inline bool is_own_main_page_at(std::string_view webview_label,
                                const std::optional<std::string>& current_url,
                                std::string_view panel_address) {
    auto panel = url::parse_url(panel_address);
    if (!current_url) return false;
    if (!panel) return false;
    auto current = url::parse_url(*current_url);
    if (!current) return false;
    if (current->scheme() != "https") return false;
    if (url::url_host_text(*current) != url::url_host_text(*panel)) return false;
    return webview_label == "main";
}

// The caller guard for a calling window: reads the address the webview shows
// now (not the origin recorded for the call).
bool is_own_main_page(const webshell::Window& window);

}  // namespace shell
