#pragma once
// The body of the program's main function.
//
//   int main(int argc, char** argv) { shell::shell_main(argc, argv); }
//
// It looks for the two maintenance options (each runs its mode and ends the
// process), sets the WebKit switches, fixes the start address and the title,
// builds the application context on a thread with an 8 MiB stack, and hands
// everything to the window shell, whose loop then owns the main thread.

#include <string>
#include <vector>

namespace shell {

enum class MaintenanceMode { None, SigninState, Signout };

// Which maintenance mode the arguments ask for. Every element counts, the
// program name included, and only a whole argument matches: "--tavro-signin-state"
// wins over "--tavro-signout" wherever each stands.
MaintenanceMode maintenance_mode(const std::vector<std::string>& args);

// Sets WEBKIT_DISABLE_DMABUF_RENDERER, then WEBKIT_DISABLE_COMPOSITING_MODE,
// to "1" when unset; a variable that is set, to anything, stays as it is.
// Call only while the process has no other thread.
void set_webkit_switches();

[[noreturn]] void shell_main(int argc, char** argv);

}  // namespace shell
