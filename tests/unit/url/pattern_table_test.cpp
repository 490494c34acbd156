// Glob rules for window labels, and the three grant origins with the origin defaults.

#include <gtest/gtest.h>

#include "platform/url/pattern.h"

namespace {

struct GlobCase {
    const char* pattern;
    const char* label;
    bool matches;
};

// Each row compiles its own pattern and tests one label. The rows that differ by a single
// character, such as "main" against "main2", "xmain" and "main ", show that a match must cover the
// label from end to end.
TEST(Glob, MatchesWholeLabelsCaseSensitively) {
    const GlobCase cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "xmain", false},
        {"main", "main ", false},
        {"tavro-battle-*", "tavro-battle-", true},    // '*' matches the empty run
        {"tavro-battle-*", "tavro-battle-7", true},
        {"tavro-battle-*", "tavro-battle-a/b", true},  // '*' crosses '/'
        {"tavro-battle-*", "Tavro-battle-7", false},
        {"tavro-battle-*", "tavro-battl", false},
        {"private-*", "private-", true},
        {"private-*", "private", false},
        {"*", "", true},
        {"*", ".hidden", true},                        // a leading '.' is ordinary
        {".*", ".x", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c", "a/c", true},
        {"a?c", "a\xC3\xA9" "c", true},                // '?' is one character, not one byte
        {"[abc]x", "bx", true},
        {"[abc]x", "dx", false},
        {"[a-c]x", "cx", true},
        {"[!a-c]x", "cx", false},
        {"[!a-c]x", "dx", true},
        {"[]]", "]", true},                            // ']' first in a set is a member
        {"[a-]", "-", true},
        {"x/**/y", "x/y", true},
        {"x/**/y", "x/a/b/y", true},
        {"**", "any/thing", true},
        {"x/**", "x/a/b", true},
    };
    for (const auto& c : cases) {
        // The quotes make an empty label or a trailing space visible in the failure output.
        SCOPED_TRACE(std::string(c.pattern) + " vs '" + c.label + "'");
        auto g = url::Glob::compile(c.pattern);
        // ASSERT leaves the whole test on failure, so g is not dereferenced when it holds an
        // error; the remaining rows are then not run.
        ASSERT_TRUE(g) << g.error().message;
        EXPECT_EQ(g->matches(c.label), c.matches);
    }
}

TEST(Glob, RefusesMalformedPatterns) {
    for (const char* p : {"a**", "**b", "a/**b", "a**/b", "***", "[abc", "[!", "[z-a]"}) {
        SCOPED_TRACE(p);
        auto g = url::Glob::compile(p);
        ASSERT_FALSE(g);
        // The phrase may stand anywhere in the message, unlike the "unsupported" prefix required
        // of URL patterns below.
        EXPECT_NE(g.error().message.find("invalid glob"), std::string::npos);
    }
}

// One address with the expected answer of three patterns. The flags are independent: a panel
// address also sets subdomains, since the wildcard host covers it.
struct OriginCase {
    const char* address;
    bool panel, play, subdomains;
};

TEST(GrantOrigins, MatchWithOriginDefaults) {
    // With origin defaults, a pattern that names just scheme and host accepts any path, query and
    // fragment, as the panel rows show.
    const url::UrlPatternOptions defaults{.origin_defaults = true, .base_url = std::nullopt};
    auto panel = url::UrlPattern::compile("https://panel.tavro.example", defaults);
    auto play = url::UrlPattern::compile("https://play.tavro.example", defaults);
    auto any = url::UrlPattern::compile("https://*.tavro.example", defaults);
    // The loop below dereferences all three patterns, so a compile error has to end the test here.
    ASSERT_TRUE(panel) << panel.error().message;
    ASSERT_TRUE(play) << play.error().message;
    ASSERT_TRUE(any) << any.error().message;

    // For the wildcard host, the dot after '*' is literal, which rules out both "tavro.example"
    // and "eviltavro.example". The '*' itself spans several labels, so "a.b.c.tavro.example"
    // matches. Scheme and port must still agree: wss and 8443 fail for all three patterns.
    const OriginCase cases[] = {
        {"https://panel.tavro.example/app/marblecove?standalone=1&sv=1.0.0.13", true, false, true},
        {"https://panel.tavro.example", true, false, true},
        {"https://panel.tavro.example/", true, false, true},
        {"https://panel.tavro.example:443/x", true, false, true},      // default port written out
        {"https://PANEL.Tavro.EXAMPLE/x", true, false, true},          // the parser lower-cases hosts
        {"https://panel.tavro.example/a/b?q=1#frag", true, false, true},
        {"https://panel.tavro.example/#", true, false, true},
        {"https://user:pw@panel.tavro.example/", true, false, true},
        {"http://panel.tavro.example/", false, false, false},
        {"https://panel.tavro.example:8443/", false, false, false},
        {"wss://panel.tavro.example/", false, false, false},
        {"https://play.tavro.example/game", false, true, true},
        {"https://tavro.example/", false, false, false},               // the bare domain
        {"https://a.b.c.tavro.example/", false, false, true},          // sub-domains at depth
        {"https://x.panel.tavro.example/", false, false, true},
        {"https://panel.tavro.example.evil.test/", false, false, false},
        {"https://eviltavro.example/", false, false, false},
        {"https://panel.tavro.example./", false, false, false},        // trailing dot is another host
        {"https://m\xC3\xBCnchen.tavro.example/", false, false, true},   // an IDN sub-domain
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto u = url::parse_url(c.address);
        ASSERT_TRUE(u) << u.error().message;
        // EXPECT rather than ASSERT, so one row reports every pattern that disagrees.
        EXPECT_EQ(panel->matches(*u), c.panel);
        EXPECT_EQ(play->matches(*u), c.play);
        EXPECT_EQ(any->matches(*u), c.subdomains);
    }
}

// The conformance runner sorts compile errors by this same prefix. If a refusal here lost it, the
// matching WPT entries that expect no error would turn from out of scope into failures.
TEST(UrlPatternCompile, RefusesUnsupportedSyntaxByName) {
    const char* cases[] = {
        "https://example.com/(\\d+)",         // regular expression group
        "https://example.com/:id?",           // modifier on a named group
        "https://example.com/:id+",
        "https://example.com/*?",
        "https://example.com/{foo}?",
        "http{s}?://example.com",
    };
    for (const char* p : cases) {
        SCOPED_TRACE(p);
        auto r = url::UrlPattern::compile(p);
        ASSERT_FALSE(r);
        // rfind returns 0 only when the message begins with the word; otherwise it returns npos,
        // and the message is printed.
        EXPECT_EQ(r.error().message.rfind("unsupported", 0), 0u) << r.error().message;
    }
}

// Compiled with default options. A named group stops at the separator of its component: ":id" does
// not cross '/', and ":sub" does not cross '.', so "a.b.example.com" fails here although a '*'
// host would accept it. Patterns are normalised like addresses, which is why "EXAMPLE.com" and
// ":443" still match the plain form.
TEST(UrlPatternCompile, NamedGroupsAndWildcards) {
    struct Case {
        const char* pattern;
        const char* address;
        bool matches;
    } cases[] = {
        {"https://example.com/books/:id", "https://example.com/books/12", true},
        {"https://example.com/books/:id", "https://example.com/books/12/x", false},  // one segment only
        {"https://example.com/books/:id", "https://example.com/books/", false},      // not empty
        {"https://:sub.example.com/", "https://a.example.com/", true},
        {"https://:sub.example.com/", "https://a.b.example.com/", false},
        {"https://example.com/*", "https://example.com/a/b/c", true},
        {"https://example.com/a/../b", "https://example.com/b", true},              // dot segments resolved
        {"https://example.com/caf\xC3\xA9", "https://example.com/caf%C3%A9", true},  // percent-encoded like the parser
        {"https://EXAMPLE.com/", "https://example.com/", true},
        {"https://example.com:443/", "https://example.com/", true},
        {"https://example.com/", "https://example.com/?q#h", true},                 // an absent search is "*"
        {"https://example.com/#h", "https://example.com/?q#h", false},              // a hash makes the search ""
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " vs " + c.address);
        auto p = url::UrlPattern::compile(c.pattern);
        ASSERT_TRUE(p) << p.error().message;
        auto u = url::parse_url(c.address);
        // An address that fails to parse would say nothing about the pattern, so it ends the test
        // instead of counting as no match.
        ASSERT_TRUE(u);
        EXPECT_EQ(p->matches(*u), c.matches);
    }
}

}  // namespace
