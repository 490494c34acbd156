#pragma once
// The shell's side of the sign-in that all of the ecosystem's shells of one
// desktop user share: the switch, the start step that opens the main window
// already signed in, the five sign-in commands of the panel page, and the
// watcher that withdraws this shell's web session after a sign-out elsewhere.
//
//   // set-up hook, main thread, before the main window is built:
//   std::string opening = shell::start_shared_session(startup.start_address);
//   ...build the main window on `opening`...
//   if (shell::shared_signin_enabled()) shell::install_signout_watch(main, startup.start_address);
//
// The blocking work (device lock, HTTPS, secret store) of the asynchronous
// commands runs on the window shell's blocking pool; the start step and
// `tavro_signin_state` do theirs on the main thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/webshell/webshell.h"

namespace shell {

// ---- The switch -------------------------------------------------------------------

inline constexpr const char kSharedSigninVar[] = "TAVRO_SHARED_SIGNIN";

// The rule on the variable's value (none: unset or not valid UTF-8): off only
// when the value, trimmed of Unicode white space, is exactly "0".
bool shared_signin_switch(const std::optional<std::string>& value);

// TAVRO_SHARED_SIGNIN, read anew at every call.
bool shared_signin_enabled();

// ---- The newest sign-out this process has acted on -------------------------------

// Milliseconds since the UNIX epoch; 0 until the start step reads the marker.
// Sequentially consistent; every write is one atomic read-modify-write.
extern std::atomic<int64_t> last_seen_signout;

// ---- Start step -------------------------------------------------------------------

// Why the main window opens the start address and the page signs in by itself.
enum class StartReason { NoRecord = 0, Refused = 1, Offline = 2, Busy = 3, NoVault = 4 };

// "no-record", "refused", "offline", "busy", "no-vault".
const char* start_reason_word(StartReason reason);

struct StartOutcome {
    enum class Kind { HandOff, Off, OwnSignin };
    Kind kind = Kind::Off;
    StartReason reason = StartReason::NoRecord;  // for OwnSignin
    std::string address;                         // what the main window opens first
};

// The start step with its outcome; writes its one log line before returning.
StartOutcome run_start_step(std::string_view start_address);

// Optional, early in start-up (before the GUI toolkit and the web engine are
// set up): when the switch is on, starts setting up on a helper thread what the
// start step needs once per process and that involves no sign-in state — the
// Secret Service connection with its encrypted session, and TLS (trust store,
// library tables). Nothing is read and nothing is sent. The start step waits
// for it; without this call the step does the same itself, partly in parallel.
// Call it on the main thread: what the helper needs from the environment is
// read there, and connected to (the session bus), before the helper starts,
// and the helper reads the environment nowhere; so the main thread may change
// the environment (gtk_init does) while it runs.
void prepare_start_step();

// The address that the main window opens first: the sign-in service's
// hand-off address when the stored shared session could be renewed and
// ticketed, else a copy of `start_address`. Never fails.
std::string start_shared_session(std::string_view start_address);

// ---- Commands (bodies for the dispatcher) -----------------------------------------

// Inline on the main thread.
void tavro_signin_state(webshell::App& app, webshell::InvokeMessage& msg);
// Each runs as the dispatcher's task on the async runtime and answers later:
// its blocking work goes to the blocking pool, and the task does not wait for it.
void tavro_signin_mint(webshell::App& app, webshell::InvokeMessage& msg);
void tavro_signin_share(webshell::App& app, webshell::InvokeMessage& msg);
void tavro_signin_forget(webshell::App& app, webshell::InvokeMessage& msg);
void tavro_signin_forget_here(webshell::App& app, webshell::InvokeMessage& msg);

// The blocking jobs behind mint, share and the forget commands, for a sign-in
// directory. Each takes the device lock for its changes, writes its log line
// and gives true/false or the failure word as the error text. They never touch
// a window and may run on any thread.
base::Result<bool> signin_mint_worker(const std::string& dir, const std::string& access);
base::Result<bool> signin_adopt_worker(const std::string& dir, const std::string& ticket);
base::Result<bool> signin_forget_worker(const std::string& dir);
// The sign-out of `tavro_signin_forget_here`: like `signin_forget_worker`, and
// the stamp it writes is in `last_seen_signout` before the marker holds it.
base::Result<bool> signin_forget_here_worker(const std::string& dir);

// ---- Sign-out watcher -------------------------------------------------------------

// One check: when the sign-out marker is newer than `last_seen_signout`, takes
// it as seen, wipes the window's browsing data and loads `address`. True while
// watching should go on (the window still exists and the navigation was taken).
bool check_signed_out_elsewhere(const webshell::Window& window, const std::string& address);

// The watcher thread's body: every 1.5 s (sleeping first) one check, until a
// check says to stop.
void signout_watch_loop(webshell::Window main, std::string start_address);

// The main window's event handler: a check at every focus gain.
std::function<void(const webshell::WindowEvent&)> recheck_signin_on_focus(webshell::Window main,
                                                                         std::string start_address);

// Installs both for the main window: the focus handler (a failure to post it
// is ignored) and the detached watcher thread.
void install_signout_watch(const webshell::Window& main, const std::string& start_address);

}  // namespace shell
