// The permission catalogue: manifests, entries and default sets.

#include <gtest/gtest.h>

#include "config/grants/catalogue.h"

namespace {

using grants::PermissionCatalogue;

// GoogleTest creates a new fixture object for each test, so every test builds its own catalogue.
// Lookups use at(), which throws on a missing key and so fails the test instead of adding an empty
// manifest.
class CatalogueTest : public ::testing::Test {
protected:
    const PermissionCatalogue cat = grants::build_permission_catalogue();
};

TEST_F(CatalogueTest, OwnManifestHasAnAllowAndADenyPerCommandAndNoDefaultSet) {
    const auto& own = cat.at("__app-acl__");
    EXPECT_FALSE(own.default_set);
    EXPECT_EQ(grants::own_commands().size(), 20u);
    // An allow and a deny entry for each of the 20 own commands.
    EXPECT_EQ(own.permissions.size(), 40u);
    // Identifiers write hyphens where the command has underscores: allow-tavro-signin-forget-here
    // stands for tavro_signin_forget_here. The entry lists the command on one side only, and its
    // deny twin lists it on the other.
    const auto& allow = own.permissions.at("allow-tavro-signin-forget-here");
    EXPECT_EQ(allow.allowed_commands, std::vector<std::string>{"tavro_signin_forget_here"});
    EXPECT_TRUE(allow.denied_commands.empty());
    const auto& deny = own.permissions.at("deny-tavro-signin-forget-here");
    EXPECT_EQ(deny.denied_commands, std::vector<std::string>{"tavro_signin_forget_here"});
    EXPECT_TRUE(deny.allowed_commands.empty());
}

TEST_F(CatalogueTest, CoreHasNoEntriesAndItsDefaultSetNamesTheNinePluginDefaults) {
    // The own manifest, core itself and the nine plugins make eleven.
    ASSERT_EQ(cat.size(), 11u);
    const auto& core = cat.at("core");
    EXPECT_TRUE(core.permissions.empty());
    ASSERT_TRUE(core.default_set);
    // Compared as a vector, so the order of the references counts as well as their names.
    const std::vector<std::string> expected = {
        "core:path:default", "core:event:default",     "core:window:default", "core:webview:default", "core:app:default",
        "core:image:default", "core:resources:default", "core:menu:default",   "core:tray:default"};
    EXPECT_EQ(core.default_set->permissions, expected);
}

TEST_F(CatalogueTest, PluginDefaultSetsHaveTheirSizesAndNameAllowEntriesOfTheirManifest) {
    // The sizes add up to 92, which together with the 20 own commands gives the 112 keys expected
    // in grants_test.cpp. Changing a default set means changing both files.
    const std::pair<const char*, size_t> sizes[] = {{"core:app", 8},  {"core:event", 4},     {"core:image", 5},
                                                    {"core:menu", 22}, {"core:path", 8},     {"core:resources", 1},
                                                    {"core:tray", 12}, {"core:webview", 4},  {"core:window", 28}};
    for (const auto& [key, size] : sizes) {
        SCOPED_TRACE(key);
        const auto& m = cat.at(key);
        ASSERT_TRUE(m.default_set);
        EXPECT_EQ(m.default_set->identifier, "default");
        EXPECT_EQ(m.default_set->description, "");
        EXPECT_EQ(m.default_set->permissions.size(), size);
        for (const auto& member : m.default_set->permissions) {
            SCOPED_TRACE(member);
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. It keeps deny entries and nested sets out of a default set.
            ASSERT_EQ(member.rfind("allow-", 0), 0u);
            auto e = m.permissions.find(member);
            // Must stop the test on a miss, since the iterator is dereferenced next.
            ASSERT_NE(e, m.permissions.end());
            EXPECT_EQ(e->second.allowed_commands.size(), 1u);
        }
        EXPECT_TRUE(m.permission_sets.empty());
    }
    // The window shell's own version is the third member of the app plugin's default set.
    EXPECT_EQ(cat.at("core:app").default_set->permissions[2], "allow-shell-version");
}

TEST_F(CatalogueTest, EveryEntryFollowsTheNamingRuleAndCarriesNoExtras) {
    size_t total = 0;
    for (const auto& [key, manifest] : cat) {
        for (const auto& [id, entry] : manifest.permissions) {
            SCOPED_TRACE(key + ":" + id);
            ++total;
            EXPECT_EQ(entry.identifier, id);
            // Exactly one command over both lists, so an entry either allows or denies. The lines
            // below depend on it: they take element 0 of whichever list is filled.
            ASSERT_EQ(entry.allowed_commands.size() + entry.denied_commands.size(), 1u);
            bool allow = !entry.allowed_commands.empty();
            const std::string& command = allow ? entry.allowed_commands[0] : entry.denied_commands[0];
            // Rebuilds the identifier from the command, so a misspelt identifier or an entry that
            // points at the wrong command shows up as a difference.
            EXPECT_EQ(id, grants::permission_identifier(allow ? "allow-" : "deny-", command));
            EXPECT_FALSE(entry.description);
            EXPECT_FALSE(entry.scope.allow);
            EXPECT_FALSE(entry.scope.deny);
            EXPECT_FALSE(entry.platforms);
            EXPECT_FALSE(entry.version);
        }
    }
    // 40 own entries and an allow/deny pair for each of the 92 plugin commands
    // that the window shell answers.
    EXPECT_EQ(total, 40u + 2 * 92u);
}

}  // namespace
