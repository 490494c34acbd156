/*
 * Checks three start-up decisions of the shell: the address to open, the maintenance mode the
 * arguments ask for, and the presetting of two WebKit environment variables. The argument tests
 * feed tables of named rows to the functions, and the row name is traced so that a failure can be
 * placed. A refused start address is no error: the result falls back to panel_address(), whose
 * text the first test pins. The WebKit test changes the real process environment under an
 * EnvGuard.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/settings.h"
#include "src/main/panel.h"
#include "src/main/shell_main.h"
#include "env_guard.h"

namespace {

using shell::MaintenanceMode;

// The origin comes from the settings, but path and query are spelled out, so a change to them in
// panel_address() has to be repeated here.
TEST(PanelAddress, IsThePackagePageOnThePanelOrigin) {
    EXPECT_EQ(shell::panel_address(), std::string(settings::kPanelOrigin) + "/app/marblecove?standalone=1&sv=1.0.0.13");
}

// The address is taken from args[1] alone. Its scheme must be https and its host the panel host,
// letter case aside; port, path, query, fragment and user information are free.
TEST(StartAddress, AcceptsOnlyHttpsOnThePanelHost) {
    const std::string host = settings::kPanelHost;
    std::string upper_host;
    // ASCII arithmetic that does not depend on the locale: 'p' becomes 'P', while dots, digits and
    // hyphens pass unchanged.
    for (char c : host) upper_host += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    struct Case {
        std::string name;
        std::vector<std::string> args;
        bool accepted;
    };
    const Case cases[] = {
        {"no argument", {"marblecove"}, false},
        {"empty argument list", {}, false},
        {"other path, query, fragment", {"marblecove", "https://" + host + "/app/other?q=1#frag"}, true},
        {"a port", {"marblecove", "https://" + host + ":8443/x"}, true},
        {"capital scheme and host", {"marblecove", "HTTPS://" + upper_host + "/x"}, true},
        {"leading and trailing blanks", {"marblecove", "  https://" + host + "/x  "}, true},
        {"user information", {"marblecove", "https://u:p@" + host + "/"}, true},
        {"http on the panel host", {"marblecove", "http://" + host + "/"}, false},
        {"https on another host", {"marblecove", "https://other.example/"}, false},
        {"a sub-domain of the panel host", {"marblecove", "https://sub." + host + "/"}, false},
        {"trailing dot is another host", {"marblecove", "https://" + host + "./"}, false},
        {"not an address", {"marblecove", "panel"}, false},
        {"signout option with a value", {"marblecove", "--tavro-signout=1"}, false},
        {"accepted address only as second argument", {"marblecove", "x", "https://" + host + "/"}, false},
        {"invalid UTF-8", {"marblecove", "https://" + host + "/\xff"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string start = shell::start_address_from_args(c.args);
        // An accepted address comes back byte for byte, so the row with blanks expects them still
        // in place.
        if (c.accepted) EXPECT_EQ(start, c.args[1]);
        else EXPECT_EQ(start, shell::panel_address());
    }
}

// Arguments are compared whole and exactly, args[0] included, so "--tavro-signout=1" gives None.
// When both options are present, SigninState wins in either order.
TEST(MaintenanceMode, WholeArgumentsStateWins) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        MaintenanceMode mode;
    };
    const Case cases[] = {
        {"none", {"marblecove"}, MaintenanceMode::None},
        {"address only", {"marblecove", "https://x.example/"}, MaintenanceMode::None},
        {"signout", {"marblecove", "--tavro-signout"}, MaintenanceMode::Signout},
        {"signout after an address", {"marblecove", "https://x.example/", "--tavro-signout"}, MaintenanceMode::Signout},
        {"state", {"marblecove", "--tavro-signin-state"}, MaintenanceMode::SigninState},
        {"both, signout first", {"marblecove", "--tavro-signout", "--tavro-signin-state"}, MaintenanceMode::SigninState},
        {"both, state first", {"marblecove", "--tavro-signin-state", "--tavro-signout"}, MaintenanceMode::SigninState},
        {"as program name", {"--tavro-signout"}, MaintenanceMode::Signout},
        {"with a value", {"marblecove", "--tavro-signout=1"}, MaintenanceMode::None},
        {"prefix only", {"marblecove", "--tavro-signin"}, MaintenanceMode::None},
        {"trailing blank", {"marblecove", "--tavro-signin-state "}, MaintenanceMode::None},
        {"capitals", {"marblecove", "--TAVRO-SIGNOUT"}, MaintenanceMode::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::maintenance_mode(c.args), c.mode);
    }
}

TEST(WebkitSwitches, SetOnlyWhereUnset) {
    using testing_env::EnvGuard;
    EnvGuard guard({"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"});
    EnvGuard::set("WEBKIT_DISABLE_DMABUF_RENDERER", "");
    shell::set_webkit_switches();
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "");
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "1");

    EnvGuard::set("WEBKIT_DISABLE_DMABUF_RENDERER", "0");
    // The first call left "1" in this variable. Unless it is unset again, the last expectation
    // would hold even if the second call did nothing.
    EnvGuard::set("WEBKIT_DISABLE_COMPOSITING_MODE", nullptr);
    shell::set_webkit_switches();
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "1");
}

}  // namespace
