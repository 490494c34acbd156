#pragma once
// The two command-line maintenance modes of the shared sign-in. Each prints
// one line and ends the process; neither touches the window shell.

namespace shell {

// "--tavro-signin-state": reports whether a shared record is stored.
[[noreturn]] void run_state_mode();

// "--tavro-signout": signs the desktop user out of every shell.
[[noreturn]] void run_signout_mode();

}  // namespace shell
