// The sign-out watcher: a sign-out made in any of the user's shells advances
// the marker in the sign-in directory; this shell then drops its own web
// session and shows the panel's sign-in wall at its start address.

#include <chrono>
#include <thread>
#include <utility>

#include "platform/url/url.h"
#include "signwell/src/net/device.h"
#include "src/signin/log.h"
#include "src/signin/signin.h"

namespace shell {

namespace {

constexpr std::chrono::nanoseconds kWatchPeriod = std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000);

// Takes `stamp` as seen when it is newer than what this process has acted on.
// Only one of two overlapping checks wins a given stamp, so the window is
// wiped once per sign-out.
bool claim_new_signout(int64_t stamp) {
    int64_t seen = last_seen_signout.load();
    while (seen < stamp) {
        if (last_seen_signout.compare_exchange_strong(seen, stamp)) return true;
    }
    return false;
}

}  // namespace

bool check_signed_out_elsewhere(const webshell::Window& window, const std::string& address) {
    int64_t stamp = signwell::read_signed_out_at(signwell::signin_dir());
    if (claim_new_signout(stamp)) {
        signin_log("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
        (void)window.clear_browsing_data();
        auto parsed = url::parse_url(address);
        if (parsed) return window.navigate(parsed->href()).ok();
    }
    // Watching goes on while the web view is there.
    return window.url().ok();
}

void signout_watch_loop(webshell::Window main, std::string start_address) {
    do {
        std::this_thread::sleep_for(kWatchPeriod);
    } while (check_signed_out_elsewhere(main, start_address));
}

std::function<void(const webshell::WindowEvent&)> recheck_signin_on_focus(webshell::Window main,
                                                                         std::string start_address) {
    return [main = std::move(main), start_address = std::move(start_address)](const webshell::WindowEvent& e) {
        if (e.kind == webshell::WindowEvent::Kind::Focused && e.focused)
            (void)check_signed_out_elsewhere(main, start_address);
    };
}

void install_signout_watch(const webshell::Window& main, const std::string& start_address) {
    (void)main.on_window_event(recheck_signin_on_focus(main, start_address));
    // Never joined: it ends at the first check after the main window is gone.
    std::thread(signout_watch_loop, main, start_address).detach();
}

}  // namespace shell
