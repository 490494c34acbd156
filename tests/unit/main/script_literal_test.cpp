#include "src/main/script_literal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(ScriptStringLiteral, Escapes) {
    const Case cases[] = {
        {"plain", "abc", "\"abc\""},
        {"empty", "", "\"\""},
        {"tab, CR, LF", "a\tb\rc\nd", "\"a\\tb\\rc\\nd\""},
        {"backslash and double quote", "a\\b\"c", "\"a\\\\b\\\"c\""},
        {"single quote kept", "it's", "\"it's\""},
        {"NUL", std::string("a\0b", 3), "\"a\\0b\""},
        {"NUL before a digit is not an octal escape", std::string("a\0" "1", 3), "\"a\\u{0}1\""},
        {"other control characters", "\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
        {"C1 control", "\xc2\x85", "\"\\u{85}\""},
        {"combining mark", "e\xcc\x81", "\"e\\u{301}\""},
        {"enclosing mark", "\xe2\x83\x9d", "\"\\u{20dd}\""},
        {"format character", "\xe2\x80\x8b", "\"\\u{200b}\""},  // zero-width space
        {"line separator", "\xe2\x80\xa8", "\"\\u{2028}\""},
        {"no-break space", "\xc2\xa0", "\"\\u{a0}\""},
        {"unassigned", "\xf4\x8f\xbf\xbf", "\"\\u{10ffff}\""},
        {"printable non-ASCII kept", "\xd9\x85\xd8\xb1 \xc3\xa9 \xf0\x9f\x98\x80", "\"\xd9\x85\xd8\xb1 \xc3\xa9 \xf0\x9f\x98\x80\""},
        {"invalid UTF-8 becomes U+FFFD", "a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
        {"start address with quote, backslash, tab", "https://panel.example/a\"b\\c\td",
         "\"https://panel.example/a\\\"b\\\\c\\td\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::script_string_literal(c.input), c.expected);
    }
}

}  // namespace

// The literal read back by a real JavaScript engine, in strict mode, gives the
// text again. The engine's encodeURIComponent makes the comparison exact
// (NUL and every non-ASCII character included).
#include <jsc/jsc.h>

namespace {

std::string uri_component(const std::string& utf8) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : utf8) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

TEST(ScriptStringLiteral, EngineReadsBackTheSameText) {
    JSCContext* ctx = jsc_context_new();
    const std::string inputs[] = {
        "https://panel.example/a\"b\\c\td?x='1'",
        std::string("nul\0" "7 then\0x", 12),
        "e\xcc\x81 \xd9\x85\xd8\xb1\xd9\x85\xd8\xb1 \xf0\x9f\x98\x80",
        "\x01\x1f\x7f\xc2\x85\xe2\x80\xa8\xe2\x80\xa9\xc2\xa0\xef\xbb\xbf",
        "</script><!-- ${x} `y`",
        "\r\n",
    };
    for (const std::string& in : inputs) {
        SCOPED_TRACE(uri_component(in));
        std::string code = "'use strict'; encodeURIComponent(" + shell::script_string_literal(in) + ")";
        JSCValue* v = jsc_context_evaluate(ctx, code.c_str(), static_cast<gssize>(code.size()));
        JSCException* e = jsc_context_get_exception(ctx);
        EXPECT_EQ(e, nullptr) << (e ? jsc_exception_get_message(e) : "");
        jsc_context_clear_exception(ctx);
        char* s = jsc_value_to_string(v);
        EXPECT_EQ(std::string(s ? s : ""), uri_component(in));
        g_free(s);
        g_object_unref(v);
    }
    g_object_unref(ctx);
}

}  // namespace
