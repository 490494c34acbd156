#pragma once
// The set-up hook: runs once on the main thread when the window shell's loop
// is ready, registers the updater's state, builds the main window "main" with
// its initialisation script, and applies the web view's media features and
// permission policy.
//
//   webshell::run(std::move(ctx), handler,
//                 [startup = std::move(startup)](webshell::App& app) mutable {
//                     return shell::setup_hook(app, std::move(startup));
//                 });

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/webshell/webshell.h"

namespace shell {

// What `shell_main` hands to the set-up hook: the window title and the address
// that the main window is to open, both fixed for the life of the process.
struct ShellStartup {
    std::string title;
    std::string start_address;
};

// The main window's settings.
inline constexpr const char kMainLabel[] = "main";
inline constexpr double kMainWidth = 1280, kMainHeight = 800;
inline constexpr double kMainMinWidth = 480, kMainMinHeight = 360;

// Builds the main window; gives the window shell's error when it cannot be
// built. Called exactly once, by the window shell, on the main thread.
base::Result<void> setup_hook(webshell::App& app, ShellStartup startup);

// The page's two-letter boot language: from the first of LC_ALL, LC_MESSAGES,
// LANG whose part before the first "_", ".", "-" or "@", lower-cased, is
// exactly two bytes long; the empty text when none is.
std::string boot_language();

// The main window's initialisation script: a line setting __QX_PANEL_URL to
// `start_address`, a line setting __QX_BOOT_LANG to `boot_language`, then the
// desktop bridge script unchanged.
std::string main_init_script(std::string_view start_address, std::string_view boot_language);

// True when `address` begins with the four lower-case bytes "http".
bool begins_with_http(std::string_view address);

// Where the main window goes for an opening address: the parsed URL when the
// address begins with "http", else the embedded page "index.html". An address
// that begins with "http" and does not parse is an invariant fault: the
// process stops with "invalid start address".
webshell::WindowUrl main_window_url(std::string_view opening_address);

// The permission policy's expected host: the host text of the parsed start
// address, or none when it does not parse or has no host.
std::optional<std::string> expected_host_of(std::string_view start_address);

}  // namespace shell
