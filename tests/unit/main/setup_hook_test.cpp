#include "src/main/setup_hook.h"

#include <gtest/gtest.h>

#include <variant>

#include "env_guard.h"

namespace {

using testing_env::EnvGuard;

struct LangCase {
    const char* name;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* expected;
};

constexpr LangCase kLangCases[] = {
    {"Persian LANG", nullptr, nullptr, "fa_IR.UTF-8", "fa"},
    {"LC_ALL wins", "en_US.UTF-8", nullptr, "de_DE", "en"},
    {"empty LC_ALL is skipped", "", nullptr, "de_DE", "de"},
    {"LC_ALL C does not stop the search", "C", nullptr, "pt-BR", "pt"},
    {"LC_MESSAGES before LANG", nullptr, "it_IT", "de_DE", "it"},
    {"commercial at ends the prefix", nullptr, nullptr, "sr@latin", "sr"},
    {"lower-cased", nullptr, nullptr, "EN", "en"},
    {"POSIX gives nothing", nullptr, nullptr, "POSIX", ""},
    {"three-letter code gives nothing", nullptr, nullptr, "ast_ES", ""},
    {"nothing set", nullptr, nullptr, nullptr, ""},
    {"leading blank is not trimmed", nullptr, nullptr, " en_US", ""},
    {"capital A with diaeresis is two bytes", nullptr, nullptr, "\xc3\x84", "\xc3\xa4"},
    {"invalid UTF-8 counts as unset", "\xff\xfe", nullptr, "de_DE", "de"},
    {"dot ends the prefix", nullptr, nullptr, "ja.UTF-8", "ja"},
};

TEST(BootLanguage, FirstTwoByteLocalePrefix) {
    for (const LangCase& c : kLangCases) {
        SCOPED_TRACE(c.name);
        EnvGuard guard({"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"});
        EnvGuard::set("LANGUAGE", "fa");  // never read
        EnvGuard::set("LC_ALL", c.lc_all);
        EnvGuard::set("LC_MESSAGES", c.lc_messages);
        EnvGuard::set("LANG", c.lang);
        EXPECT_EQ(shell::boot_language(), c.expected);
    }
}

// The script's first two lines; the bridge script follows them unchanged.
std::string first_two_lines(const std::string& script) {
    size_t first = script.find('\n');
    size_t second = first == std::string::npos ? first : script.find('\n', first + 1);
    return second == std::string::npos ? script : script.substr(0, second + 1);
}

TEST(MainInitScript, TwoLinesThenTheBridge) {
    std::string script = shell::main_init_script("https://panel.example/app?x=1", "fa");
    EXPECT_EQ(first_two_lines(script),
              "window.__QX_PANEL_URL=\"https://panel.example/app?x=1\";\n"
              "window.__QX_BOOT_LANG=\"fa\";\n");
}

TEST(MainInitScript, EmptyBootLanguageIsAnEmptyLiteral) {
    std::string script = shell::main_init_script("https://p.example/", "");
    EXPECT_EQ(first_two_lines(script), "window.__QX_PANEL_URL=\"https://p.example/\";\nwindow.__QX_BOOT_LANG=\"\";\n");
}

TEST(MainInitScript, StartAddressWithQuoteBackslashAndTabStaysOneLiteral) {
    std::string script = shell::main_init_script("https://p.example/a\"b\\c\td", "en");
    EXPECT_EQ(first_two_lines(script),
              "window.__QX_PANEL_URL=\"https://p.example/a\\\"b\\\\c\\td\";\nwindow.__QX_BOOT_LANG=\"en\";\n");
}

TEST(MainWindowUrl, HttpAddressesOpenExternalOthersTheEmbeddedPage) {
    struct Case {
        const char* opening;
        const char* external;  // null: the embedded page
    };
    constexpr Case cases[] = {
        {"https://panel.example/app?x=1", "https://panel.example/app?x=1"},
        {"https://Panel.Example:443/a", "https://panel.example/a"},  // the parser's normalised form
        {"http://panel.example", "http://panel.example/"},
        {"HTTPS://panel.example/", nullptr},                        // capitalised scheme
        {"  https://panel.example/", nullptr},                      // leading blank
        {"htt", nullptr},                                           // fewer than four bytes
        {"", nullptr},
        {"file:///etc/passwd", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opening);
        webshell::WindowUrl u = shell::main_window_url(c.opening);
        if (c.external) {
            ASSERT_TRUE(std::holds_alternative<webshell::External>(u));
            EXPECT_EQ(std::get<webshell::External>(u).url, c.external);
        } else {
            ASSERT_TRUE(std::holds_alternative<webshell::Embedded>(u));
            EXPECT_EQ(std::get<webshell::Embedded>(u).path, "index.html");
        }
    }
}

TEST(MainWindowUrlDeathTest, HttpAddressThatDoesNotParseStops) {
    EXPECT_DEATH(shell::main_window_url("https://"), "invalid start address");
}

TEST(ExpectedHost, HostOfTheStartAddress) {
    EXPECT_EQ(shell::expected_host_of("https://Panel.Example:8443/x"), "panel.example");
    EXPECT_EQ(shell::expected_host_of("https://"), std::nullopt);
    EXPECT_TRUE(shell::begins_with_http("https://x"));
    EXPECT_FALSE(shell::begins_with_http("HTTPS://x"));
    EXPECT_FALSE(shell::begins_with_http("htt"));
}

}  // namespace
