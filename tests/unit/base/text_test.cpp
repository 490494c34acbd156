#include "platform/base/text.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
    struct Row { const char* in; const char* out; };
    const Row rows[] = {
        {"", ""},
        {"  a b  ", "a b"},
        {"\t\n\r a \x0b\x0c", "a"},
        {"\xC2\xA0x\xE3\x80\x80", "x"},          // no-break space, ideographic space
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},       // zero-width space is not White_Space
        {"\xFF a \xFF", "\xFF a \xFF"},           // invalid bytes stay
        {"   ", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(base::trim_text(r.in), r.out);
    }
}

// A Turkish LC_CTYPE, built from the system's locale sources into a folder of
// the test's own (no locale needs to be installed); restored at the end.
class TurkishCtype {
public:
    TurkishCtype() {
        char tmpl[] = "/tmp/text-test-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        m_dir = tmpl;
        std::string cmd = "localedef -i tr_TR -f UTF-8 '" + m_dir + "/tr_TR.UTF-8' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return;
        const char* old = std::getenv("LOCPATH");
        if (old) m_old_locpath = old;
        ::setenv("LOCPATH", m_dir.c_str(), 1);
        m_old_ctype = std::setlocale(LC_CTYPE, nullptr);
        m_active = std::setlocale(LC_CTYPE, "tr_TR.UTF-8") != nullptr;
    }
    ~TurkishCtype() {
        std::setlocale(LC_CTYPE, m_old_ctype.c_str());
        if (m_old_locpath) ::setenv("LOCPATH", m_old_locpath->c_str(), 1);
        else ::unsetenv("LOCPATH");
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
    }
    bool active() const { return m_active; }

private:
    std::string m_dir;
    std::string m_old_ctype = "C";
    std::optional<std::string> m_old_locpath;
    bool m_active = false;
};

// The Unicode mapping whatever the locale: under a Turkish LC_CTYPE as well,
// "I" is "i" (not the dotless "ı") and "İ" is "i" with a combining dot.
TEST(Text, LowercaseIsFullUnicodeMappingInAnyLocale) {
    struct Row { const char* in; const char* out; };
    const Row rows[] = {
        {"EN", "en"},
        {"FA_IR", "fa_ir"},
        {"TR_TR", "tr_tr"},
        {"I", "i"},
        {"\xC3\x84", "\xC3\xA4"},                              // Ä -> ä
        {"\xC4\xB0", "i\xCC\x87"},                             // İ -> i + U+0307
        {"\xC7\x85", "\xC7\x86"},                              // title-case Dž -> dž
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ -> οδος, final sigma
        {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},              // ΣΑ -> σα: not final
        {"\xCE\xA3", "\xCF\x83"},                              // a lone Σ has no cased letter before it
        {"\xCE\x91\xCE\xA3'", "\xCE\xB1\xCF\x82'"},            // ΑΣ' : the apostrophe is case-ignorable
        {"\xCE\x91\xCE\xA3.\xCE\x92", "\xCE\xB1\xCF\x83.\xCE\xB2"},  // Α Σ . Β: a letter follows
        {"a\xFF", "a\xFF"},                                   // invalid UTF-8 is returned unchanged
    };
    auto check_all = [&](const char* where) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(where) + ": " + r.in);
            EXPECT_EQ(base::lowercase_text(r.in), r.out);
        }
    };
    check_all("C locale");
    TurkishCtype turkish;
    ASSERT_TRUE(turkish.active()) << "could not build and select tr_TR.UTF-8 (localedef, package locales)";
    check_all("Turkish LC_CTYPE");
}

TEST(Text, AsciiLowerTouchesAsciiOnly) {
    EXPECT_EQ(base::ascii_lower("\xC3\x84Z"), "\xC3\x84z");
}

TEST(Text, CodePointsCountScalarValuesNotBytes) {
    EXPECT_EQ(base::first_code_points("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(base::first_code_points("ab", 5), "ab");
    EXPECT_EQ(base::to_valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

}  // namespace
