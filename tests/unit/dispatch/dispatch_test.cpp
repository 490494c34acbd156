/*
 * Checks the decisions the shell takes around a command call: finding the command by name, judging
 * the calling page, cleaning window labels, limiting sizes and vetting panel addresses. The
 * functions get plain values, so no window or webview is needed. Larger tests walk a table of
 * inputs and expected results, and SCOPED_TRACE puts the current row into a failure message. The
 * tests share only the constant kPanel and can run in any order.
 */
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <gtest/gtest.h>

#include "src/main/dispatcher.h"
#include "src/main/window_commands.h"

namespace {

using shell::AddressFault;
using shell::CommandRun;

// The path and query here play no part in the comparisons: pages with another path or port still
// count as the panel, so only scheme and host matter.
constexpr std::string_view kPanel = "https://panel.tavro.example/app/marblecove?standalone=1&sv=1.0.0.13";

// ---- Command names ----------------------------------------------------------------

TEST(CommandTable, EveryCommandIsMatchedWithItsRun) {
    struct Row {
        const char* name;
        CommandRun run;
    };
    const Row rows[] = {
        {"tts_available", CommandRun::Inline},        {"tts_speak", CommandRun::Inline},
        {"tts_stop", CommandRun::Inline},             {"tavro_gate_open", CommandRun::Inline},
        {"tavro_gate_show", CommandRun::Inline},      {"tavro_app_ready", CommandRun::Inline},
        {"tavro_open_app_window", CommandRun::Inline}, {"tavro_update_begin", CommandRun::Inline},
        {"tavro_update_chunk", CommandRun::Inline},   {"tavro_update_install", CommandRun::Inline},
        {"tavro_signin_state", CommandRun::Inline},   {"tavro_window_ctl", CommandRun::Task},
        {"tavro_open_window", CommandRun::Task},      {"tavro_signin_mint", CommandRun::Task},
        {"tavro_signin_share", CommandRun::Task},     {"tavro_signin_forget", CommandRun::Task},
        {"tavro_signin_forget_here", CommandRun::Task},
    };
    // Makes the comparison work in both directions. The 17 rows are distinct and each is looked up
    // below, so equal sizes mean the table holds no command that is absent here. A new command
    // therefore needs a row as well.
    ASSERT_EQ(std::size(rows), shell::kCommandTable.size());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto index = shell::find_command(row.name);
        // Has to be an ASSERT, because the next lines dereference the index.
        ASSERT_TRUE(index.has_value());
        EXPECT_EQ(shell::kCommandTable[*index].name, row.name);
        EXPECT_EQ(shell::kCommandTable[*index].run, row.run);
    }
}

TEST(CommandTable, OnlyExactNamesMatch) {
    // The entry with the embedded NUL passes its length, 8 letters plus the NUL, because a
    // string_view built from the bare literal would end at the NUL and turn into the valid name
    // tts_stop.
    const std::string_view misses[] = {
        "Tts_available",           // letter case
        "TAVRO_WINDOW_CTL",        //
        "tavro_window_ctl ",       // trailing blank
        " tavro_window_ctl",       // leading blank
        "tavro_window_c",          // cut short
        "tavro_window_ctl2",       // longer
        "window_ctl",              // no prefix
        "plugin:tavro_window_ctl", // another prefix
        std::string_view("tts_stop\0", 9),  // embedded NUL after a real name
        "",
        "pexa_devtools",  // granted to the browser package, not handled here
        "pexa_private_window",
        "pexa_set_options",
    };
    for (std::string_view name : misses) {
        SCOPED_TRACE(std::string(name));
        EXPECT_FALSE(shell::find_command(name).has_value());
    }
}

// ---- Caller guard -------------------------------------------------------------------

TEST(OwnMainPage, AddressAndLabelRules) {
    struct Case {
        const char* label;
        // Two different absences: nullopt stands for a webview that no longer exists, while an
        // empty string is an address that does not parse. Both are refused.
        std::optional<std::string> current;
        bool expected;
    };
    // The host has to match as a whole, so a subdomain, the parent domain and a longer name that
    // merely begins with the panel host all fail. Credentials and port are ignored here, whereas
    // the grant check in grants_test.cpp refuses port 8443. Labels are compared exactly, with no
    // trimming or case folding.
    const Case cases[] = {
        {"main", std::string(kPanel), true},
        {"main", "https://panel.tavro.example/", true},
        {"main", "https://panel.tavro.example:8443/other/path?q=1#f", true},  // port and path not compared
        {"main", "HTTPS://PANEL.TAVRO.EXAMPLE/x", true},                   // the parser lower-cases
        {"main", "https://user:pw@panel.tavro.example/", true},
        {"main", "http://panel.tavro.example/app/marblecove", false},
        {"main", "https://other.example/app/marblecove", false},
        {"main", "https://sub.panel.tavro.example/", false},
        {"main", "https://tavro.example/", false},
        {"main", "https://panel.tavro.example.other.example/", false},
        {"main", "shell-asset://localhost/index.html", false},
        {"main", "about:blank", false},
        {"main", "", false},
        {"main", std::nullopt, false},  // the webview is gone
        {"Main", std::string(kPanel), false},
        {"main ", std::string(kPanel), false},
        {"main2", std::string(kPanel), false},
        {"tavro-game", std::string(kPanel), false},
        {"tavro-battle-x", std::string(kPanel), false},
        {"", std::string(kPanel), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " @ " + c.current.value_or("<gone>"));
        EXPECT_EQ(shell::is_own_main_page_at(c.label, c.current, kPanel), c.expected);
    }
}

// Label and page are ones the table above accepts, so the refusal can come only from the panel
// address. Without a host to compare with, the guard lets nobody through, not even main.
TEST(OwnMainPage, UnparsablePanelAddressRefusesEveryone) {
    EXPECT_FALSE(shell::is_own_main_page_at("main", std::string(kPanel), "not an address"));
    EXPECT_FALSE(shell::is_own_main_page_at("main", std::string(kPanel), ""));
}

// ---- Window labels ------------------------------------------------------------------

TEST(WindowLabel, LabelRule) {
    // Uses only characters that the rule keeps, so the cut to 48 is the one change to expect: 36
    // characters up to the last hyphen, ten lower-case letters, then "AB".
    const std::string sixty = "abcdefghijABCDEFGHIJ0123456789_-_-_-abcdefghijABCDEFGHIJ0123";
    ASSERT_EQ(sixty.size(), 60u);
    struct Case {
        std::optional<std::string> given;
        std::string expected;
    };
    // The rule keeps ASCII letters, digits, hyphen and underscore, stops once 48 are kept, and
    // falls back to tavro-game if nothing is left. So "My Game #2!" loses two blanks and two signs
    // and becomes MyGame2. The name main gets no special treatment and comes back unchanged.
    const Case cases[] = {
        {"My Game #2!", "MyGame2"},
        {"!!!", "tavro-game"},
        {"", "tavro-game"},
        {std::nullopt, "tavro-game"},
        {"tavro-battle-x", "tavro-battle-x"},
        {"private_y.1", "private_y1"},
        {"main", "main"},
        {sixty, sixty.substr(0, 48)},
        {"\u0628\u0627\u0632\u06CC-game", "-game"},     // non-ASCII letters dropped
        {"caf\u00E9 ol\u00E9", "cafol"},
        {"\u00E9\u00E9\u00E9", "tavro-game"},
        {std::string(100, '.') + "ok", "ok"},          // dropped characters do not count
        {std::string(48, 'a') + "\u00E9!bcd", std::string(48, 'a')},  // the rest is not looked at
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.value_or("<none>"));
        std::string label = shell::window_label(c.given);
        EXPECT_EQ(label, c.expected);
        // Holds the limit on every row, the fallback label included, apart from the exact value.
        EXPECT_LE(label.size(), 48u);
    }
}

TEST(WindowTitle, DefaultIsThePersianProductWord) {
    EXPECT_EQ(shell::kDefaultWindowTitle, "تاورو");
    // size() counts bytes: five letters of two bytes each in UTF-8. The check would also notice a
    // source file saved or compiled in another encoding.
    EXPECT_EQ(shell::kDefaultWindowTitle.size(), 10u);
}

// ---- Size rules ---------------------------------------------------------------------

TEST(SizeRules, DefaultsMinimaAndMaxima) {
    struct Case {
        const char* what;
        shell::SizeRule rule;
        std::optional<double> given;
        double expected;
    };
    // Both rule pairs share the defaults 1280 by 800 and the maxima 7680 by 4320 and differ only
    // in the minimum: 320 by 240 for ctl, 480 by 360 for open. A width of 320 thus stays as it is
    // under kCtlWidth but becomes 480 under kOpenWidth. Fractions inside the range are not
    // rounded.
    const Case cases[] = {
        {"ctl width none", shell::kCtlWidth, std::nullopt, 1280},
        {"ctl height none", shell::kCtlHeight, std::nullopt, 800},
        {"ctl width 100", shell::kCtlWidth, 100, 320},
        {"ctl height 100", shell::kCtlHeight, 100, 240},
        {"ctl width 10000", shell::kCtlWidth, 10000, 7680},
        {"ctl height 10000", shell::kCtlHeight, 10000, 4320},
        {"ctl width at minimum", shell::kCtlWidth, 320, 320},
        {"ctl height at maximum", shell::kCtlHeight, 4320, 4320},
        {"ctl width fraction", shell::kCtlWidth, 640.75, 640.75},
        {"ctl width negative", shell::kCtlWidth, -5, 320},
        {"ctl height huge", shell::kCtlHeight, 1e300, 4320},
        {"open width none", shell::kOpenWidth, std::nullopt, 1280},
        {"open height none", shell::kOpenHeight, std::nullopt, 800},
        {"open width 200", shell::kOpenWidth, 200, 480},
        {"open height 200", shell::kOpenHeight, 200, 360},
        {"open width 320", shell::kOpenWidth, 320, 480},
        {"open height 240", shell::kOpenHeight, 240, 360},
        {"open width 9000", shell::kOpenWidth, 9000, 7680},
        {"open height 9000", shell::kOpenHeight, 9000, 4320},
        {"open height fraction", shell::kOpenHeight, 600.5, 600.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Exact comparison of doubles works here because a value is either passed through or
        // replaced by a limit, and 640.75 and 600.5 have exact binary forms.
        EXPECT_EQ(shell::apply_size_rule(c.given, c.rule), c.expected);
    }
}

// ---- Addresses on the panel host ------------------------------------------------------

TEST(PanelHostAddress, AcceptsHttpsOnThePanelHostOnly) {
    struct Case {
        const char* address;
        std::optional<std::string> href;  // accepted: the serialised address
        // Read only when href is empty; accepted rows fill it with {}.
        AddressFault fault;               // refused
    };
    // ForeignHost also covers a wrong scheme: http on the right host, file and javascript
    // addresses all parse and are then turned down. BadAddress is left for text that does not
    // parse, such as a bare path or https without a host. In accepted addresses the parser
    // lower-cases scheme and host but leaves the case of the path, and keeps port and credentials.
    const Case cases[] = {
        {"https://panel.tavro.example/games/1", "https://panel.tavro.example/games/1", {}},
        {"https://panel.tavro.example:8443/x?y#z", "https://panel.tavro.example:8443/x?y#z", {}},
        {"HTTPS://PANEL.Tavro.Example/Path", "https://panel.tavro.example/Path", {}},
        {"https://u:p@panel.tavro.example/", "https://u:p@panel.tavro.example/", {}},
        {"http://panel.tavro.example/games/1", std::nullopt, AddressFault::ForeignHost},
        {"https://other.example/", std::nullopt, AddressFault::ForeignHost},
        {"https://play.tavro.example/", std::nullopt, AddressFault::ForeignHost},
        {"https://panel.tavro.example.evil.example/", std::nullopt, AddressFault::ForeignHost},
        {"file:///etc/passwd", std::nullopt, AddressFault::ForeignHost},
        {"javascript:alert(1)", std::nullopt, AddressFault::ForeignHost},
        {"no address", std::nullopt, AddressFault::BadAddress},
        {"/app/marblecove", std::nullopt, AddressFault::BadAddress},
        {"", std::nullopt, AddressFault::BadAddress},
        {"https://", std::nullopt, AddressFault::BadAddress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto checked = shell::check_panel_host_address(c.address, kPanel);
        if (c.href) {
            // Stops the test before std::get, which would throw if the variant held the other
            // type.
            ASSERT_TRUE(std::holds_alternative<url::Url>(checked));
            EXPECT_EQ(std::get<url::Url>(checked).href(), *c.href);
        } else {
            ASSERT_TRUE(std::holds_alternative<AddressFault>(checked));
            EXPECT_EQ(std::get<AddressFault>(checked), c.fault);
        }
    }
}

// Both arguments are unparsable, so the fault returned reveals the order of the checks: the panel
// address is parsed first, and its fault hides the one in the given address.
TEST(PanelHostAddress, UnparsablePanelAddressComesFirst) {
    auto checked = shell::check_panel_host_address("no address", "not a panel address");
    ASSERT_TRUE(std::holds_alternative<AddressFault>(checked));
    EXPECT_EQ(std::get<AddressFault>(checked), AddressFault::NoPanelAddress);
}

}  // namespace
