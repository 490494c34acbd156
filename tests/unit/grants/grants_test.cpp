// The command grants of the shell and the check of a call.

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "config/grants/grants.h"
#include "config/settings.h"

namespace {

using grants::PageOrigin;

// The grants are resolved once and shared by all tests of the suite. Tests only read them; one
// that needs other grants changes a copy, as the deny test does, or its change would leak into
// later tests.
class GrantsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto g = grants::build_command_grants();
        ASSERT_TRUE(g) << g.error().message;
        // Owned by the suite through a raw pointer: made here, deleted in TearDownTestSuite.
        s_grants = new grants::CommandGrants(std::move(*g));
    }
    static void TearDownTestSuite() {
        delete s_grants;
        s_grants = nullptr;
    }
    // Passes the window label as the webview label too, the case of a window with a single
    // webview. Tests that need the two to differ call the grants functions directly.
    static bool allowed(std::string_view key, std::string_view window, const PageOrigin& origin) {
        return grants::allowed(*s_grants, key, window, window, origin);
    }
    // The default path carries a query, so each test using it also shows that path and query do
    // not disturb the origin match.
    static PageOrigin panel(const std::string& path = "/app/marblecove?standalone=1&sv=1.0.0.13") {
        return PageOrigin::remote(std::string(settings::kPanelOrigin) + path);
    }
    static grants::CommandGrants* s_grants;
};
grants::CommandGrants* GrantsTest::s_grants = nullptr;

TEST_F(GrantsTest, Has112KeysWithFourGrantsEachAndNothingElse) {
    const auto& g = *s_grants;
    // 20 own commands plus the 92 members of the plugin default sets.
    EXPECT_EQ(g.allowed.size(), 112u);
    EXPECT_TRUE(g.denied.empty());
    EXPECT_TRUE(g.command_scopes.empty());
    EXPECT_TRUE(g.global_scopes.empty());
    EXPECT_TRUE(g.check_own_commands);
    // In the order the grants are expected for every key. The local grant comes before them at
    // index 0, hence the i - 1 in the loop below.
    const std::string remote[] = {settings::kPanelOrigin, std::string("https://") + settings::kSecondHost,
                                  std::string("https://*.") + settings::kEcosystemDomain};
    for (const auto& [key, list] : g.allowed) {
        SCOPED_TRACE(key);
        // Stops before the fixed indexes below are used on a shorter list.
        ASSERT_EQ(list.size(), 4u);
        EXPECT_TRUE(list[0].origin.local);
        for (int i = 1; i < 4; ++i) {
            EXPECT_FALSE(list[i].origin.local);
            EXPECT_EQ(list[i].origin.text, remote[i - 1]);
        }
        for (const auto& grant : list) {
            ASSERT_EQ(grant.window_labels.size(), 3u);
            EXPECT_EQ(grant.window_labels[0].text(), "main");
            EXPECT_EQ(grant.window_labels[1].text(), "tavro-battle-*");
            EXPECT_EQ(grant.window_labels[2].text(), "private-*");
            // No webview patterns: the window label alone decides, which the matching_grants test
            // confirms from the outside.
            EXPECT_TRUE(grant.webview_labels.empty());
            EXPECT_FALSE(grant.scope_id);
        }
    }
}

TEST_F(GrantsTest, KeysAreTheOwnCommandsAndThePluginDefaultSets) {
    std::map<std::string, size_t> per_plugin;
    size_t own = 0;
    for (const auto& [key, list] : s_grants->allowed) {
        // Cuts out the plugin name between the prefix and the bar. In plugin:app|version the bar
        // is at position 10, and 10 - 7 leaves the three characters of app. A key without the
        // prefix counts as an own command.
        if (key.rfind("plugin:", 0) == 0) ++per_plugin[key.substr(7, key.find('|') - 7)];
        else ++own;
    }
    EXPECT_EQ(own, 20u);
    const std::map<std::string, size_t> expected = {{"app", 8},   {"event", 4},     {"image", 5},
                                                    {"menu", 22}, {"path", 8},      {"resources", 1},
                                                    {"tray", 12}, {"webview", 4},   {"window", 28}};
    EXPECT_EQ(per_plugin, expected);
    for (const char* key : {"plugin:app|shell_version", "plugin:app|version", "plugin:event|listen",
                            "plugin:window|internal_toggle_maximize", "plugin:webview|internal_toggle_devtools",
                            "plugin:tray|set_show_menu_on_left_click", "tavro_signin_forget_here", "pexa_set_options"}) {
        EXPECT_TRUE(s_grants->allowed.count(key)) << key;
    }
}

// Every key of the table, written out: a key misspelt, missing or added in the
// grant data shows here as a difference of the two sets.
TEST_F(GrantsTest, ResolvedKeysAreExactlyTheCommandList) {
    std::set<std::string> expected = {
        "pexa_devtools", "pexa_private_window", "pexa_set_options", "tavro_app_ready", "tavro_gate_open",
        "tavro_gate_show", "tavro_open_app_window", "tavro_open_window", "tavro_signin_forget",
        "tavro_signin_forget_here", "tavro_signin_mint", "tavro_signin_share", "tavro_signin_state",
        "tavro_update_begin", "tavro_update_chunk", "tavro_update_install", "tavro_window_ctl",
        "tts_available", "tts_speak", "tts_stop",
        "plugin:app|version", "plugin:app|name", "plugin:app|identifier", "plugin:app|bundle_type",
        "plugin:app|register_listener", "plugin:app|remove_listener", "plugin:app|supports_multiple_windows",
        "plugin:app|shell_version",
        "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
        "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba",
        "plugin:image|size",
        "plugin:menu|new", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert",
        "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get",
        "plugin:menu|popup", "plugin:menu|create_default", "plugin:menu|set_as_app_menu",
        "plugin:menu|set_as_window_menu", "plugin:menu|text", "plugin:menu|set_text", "plugin:menu|is_enabled",
        "plugin:menu|set_enabled", "plugin:menu|set_accelerator", "plugin:menu|set_as_windows_menu_for_nsapp",
        "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|is_checked", "plugin:menu|set_checked",
        "plugin:menu|set_icon",
        "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize", "plugin:path|join",
        "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename", "plugin:path|is_absolute",
        "plugin:resources|close",
        "plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
        "plugin:tray|set_menu", "plugin:tray|set_tooltip", "plugin:tray|set_title", "plugin:tray|set_visible",
        "plugin:tray|set_temp_dir_path", "plugin:tray|set_icon_as_template",
        "plugin:tray|set_icon_with_as_template", "plugin:tray|set_show_menu_on_left_click",
        "plugin:webview|get_all_webviews", "plugin:webview|webview_position", "plugin:webview|webview_size",
        "plugin:webview|internal_toggle_devtools",
        "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
        "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
        "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
        "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
        "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
        "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|title",
        "plugin:window|current_monitor", "plugin:window|primary_monitor", "plugin:window|monitor_from_point",
        "plugin:window|available_monitors", "plugin:window|cursor_position", "plugin:window|theme",
        "plugin:window|is_always_on_top", "plugin:window|activity_name", "plugin:window|scene_identifier",
        "plugin:window|internal_toggle_maximize"
    };
    // A set swallows duplicates, so a name typed twice in the list above would go unnoticed; the
    // count exposes it before the comparison.
    ASSERT_EQ(expected.size(), 112u);
    std::set<std::string> resolved;
    for (const auto& [key, list] : s_grants->allowed) resolved.insert(key);
    EXPECT_EQ(resolved, expected);
}

TEST_F(GrantsTest, ResolvingAnUnknownReferenceFails) {
    auto cat = grants::build_permission_catalogue();
    // Four ways to miss: an entry that does not exist, a manifest that does not exist, an entry
    // that the app plugin's manifest lacks, and the default set that the own manifest does not
    // have.
    for (const char* ref : {"allow-nothing", "core:nowhere:default", "core:app:allow-set-size", "__app-acl__:default"}) {
        SCOPED_TRACE(ref);
        // Starts from the real rule and swaps only the permissions, so the failure can be put down
        // to the reference.
        grants::GrantRule rule = grants::shell_grant_rule();
        rule.permissions = {ref};
        EXPECT_FALSE(grants::resolve_grants(cat, rule));
    }
}

// The label tavro-game is what window_label falls back to in dispatch_test.cpp. No pattern covers
// it, so a window with that label may call nothing, whether it shows the panel or a local page.
TEST_F(GrantsTest, PanelPageInMainMayCallEveryKeyAndInTavroGameNone) {
    for (const auto& [key, list] : s_grants->allowed) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(allowed(key, "main", panel()));
        EXPECT_FALSE(allowed(key, "tavro-game", panel()));
        EXPECT_FALSE(allowed(key, "tavro-game", PageOrigin::local_page()));
    }
}

// Patterns must cover the whole label and respect case. The star also matches nothing, so
// "tavro-battle-" passes, but "tavro-battle" fails because the hyphen before the star is required.
TEST_F(GrantsTest, WindowLabels) {
    const struct {
        const char* label;
        bool ok;
    } cases[] = {
        {"main", true},          {"tavro-battle-", true}, {"tavro-battle-12", true}, {"private-", true},
        {"private-abc", true},   {"Main", false},         {"MAIN", false},           {"main2", false},
        {"main ", false},        {" main", false},        {"mai", false},            {"tavro-battle", false},
        {"private", false},      {"Private-x", false},    {"tavro-game", false},     {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The same labels go through an own command from the panel and a plugin command from a
        // local page, so the label rule is shown to be the same for both kinds of key and origin.
        EXPECT_EQ(allowed("tavro_window_ctl", c.label, panel()), c.ok);
        EXPECT_EQ(allowed("plugin:window|title", c.label, PageOrigin::local_page()), c.ok);
    }
}

// Port 443 passes because it is the default for https and names the same origin, while 8443 is
// another origin. The wildcard needs at least one label before the domain but takes several, so
// a.b.c. passes and the bare domain does not. Names that only contain the domain, such as one with
// evil glued to its front, fail at the dot.
TEST_F(GrantsTest, PageOrigins) {
    const std::string d = settings::kEcosystemDomain;
    const struct {
        std::string address;
        bool ok;
    } cases[] = {
        {std::string(settings::kPanelOrigin) + "/", true},
        {std::string(settings::kPanelOrigin) + ":443/any/path?q=1#frag", true},
        {"https://" + std::string(settings::kSecondHost) + "/x", true},
        {"https://a." + d + "/", true},
        {"https://a.b.c." + d + "/deep?x#y", true},
        {"HTTPS://SUB." + d + "/", true},
        {"https://" + d + "/", false},                      // the bare domain
        {"http://" + std::string(settings::kPanelHost) + "/", false},
        {"https://" + std::string(settings::kPanelHost) + ":8443/", false},
        {"https://" + d + ".evil.test/", false},
        {"https://evil" + d + "/", false},
        {"wss://" + std::string(settings::kPanelHost) + "/", false},
        {"file:///index.html", false},
        {"not a url", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Uses main, a label the grants cover, so only the origin can change the result.
        EXPECT_EQ(allowed("tts_speak", "main", PageOrigin::remote(c.address)), c.ok);
    }
}

// Being local satisfies only the origin part of a grant; the window label still has to match, for
// own and plugin commands alike.
TEST_F(GrantsTest, LocalPagesGoThroughTheCheckToo) {
    EXPECT_TRUE(allowed("tavro_window_ctl", "main", PageOrigin::local_page()));
    EXPECT_FALSE(allowed("tavro_window_ctl", "tavro-game", PageOrigin::local_page()));
    EXPECT_FALSE(allowed("plugin:event|listen", "tavro-game", PageOrigin::local_page()));
}

TEST_F(GrantsTest, KeysOutsideTheTableAreRefused) {
    // Keys are looked up as exact text, without trimming or case folding. The last two are the
    // catalogue's spellings, a manifest key and a permission identifier, which do not work as call
    // keys. Window commands such as set_size and close are outside the window plugin's default set
    // and so have no key.
    for (const char* key : {"tavro_window_ctl ", "TAVRO_WINDOW_CTL", "Tavro_window_ctl", "tavro_window",
                            "tavro_window_ctl\n", "", "plugin:window|set_size", "plugin:window|close",
                            "plugin:webview|create_webview_window", "plugin:app|Version", "plugin:app|",
                            "plugin:", "core:app|version", "allow-tavro-window-ctl"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(allowed(key, "main", panel()));
    }
}

// These three have grants although find_command in dispatch_test.cpp does not know them, so
// passing this check does not mean that the dispatcher will run the command.
TEST_F(GrantsTest, BrowserCommandsPassTheCheck) {
    for (const char* key : {"pexa_devtools", "pexa_private_window", "pexa_set_options"}) {
        EXPECT_TRUE(allowed(key, "main", panel())) << key;
        EXPECT_TRUE(allowed(key, "private-1", PageOrigin::local_page())) << key;
    }
}

TEST_F(GrantsTest, MatchingGrantsKeepsOrderAndOnlyTheWindowLabelDecides) {
    auto kept = grants::matching_grants(*s_grants, "tavro_gate_open", "main", "some-other-webview", panel());
    // Two of the four grants stay, those at index 1 and 3 of the key's list. The panel host
    // matches both its own origin and the wildcard, since it is a subdomain of the ecosystem
    // domain.
    ASSERT_EQ(kept.size(), 2u);  // the panel origin and "*." of the domain
    EXPECT_EQ(kept[0]->origin.text, settings::kPanelOrigin);
    EXPECT_EQ(kept[1]->origin.text, std::string("https://*.") + settings::kEcosystemDomain);
    // The labels the other way round: main as the webview label does not help when the window
    // label matches nothing.
    EXPECT_TRUE(grants::matching_grants(*s_grants, "tavro_gate_open", "tavro-game", "main", panel()).empty());
}

TEST_F(GrantsTest, DenyEntriesAndTheOwnCommandFlagAreHonoured) {
    grants::CommandGrants g = *s_grants;   // copies share the compiled patterns
    // Reuses the allow grants as deny grants, so both match the same caller. The refusal shows
    // that a deny wins over an allow, and the check of tts_stop shows that it touches only its own
    // key.
    g.denied.emplace("tts_speak", g.allowed.at("tts_speak"));
    EXPECT_FALSE(grants::allowed(g, "tts_speak", "main", "main", panel()));
    EXPECT_TRUE(grants::allowed(g, "tts_stop", "main", "main", panel()));
    // With the flag off, an own command passes even from tavro-game, a label no grant covers.
    // Plugin commands are still checked, so the same caller is refused for plugin:event|listen.
    g.check_own_commands = false;
    EXPECT_TRUE(grants::allowed(g, "tts_stop", "tavro-game", "tavro-game", PageOrigin::local_page()));
    EXPECT_FALSE(grants::allowed(g, "plugin:event|listen", "tavro-game", "tavro-game", PageOrigin::local_page()));
}

TEST(RefusalText, NamesTheKey) {
    // The full text is pinned, with the key inserted unchanged, so rewording the message needs a
    // change here.
    EXPECT_EQ(grants::refusal_text("plugin:window|set_size"), "Command plugin:window|set_size not allowed by ACL");
}

}  // namespace
