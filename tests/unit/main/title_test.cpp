/*
 * Checks how the window title's language is chosen from four environment variables, and how a
 * single language tag is judged Persian. The title table sets LANGUAGE, LC_ALL, LC_MESSAGES and
 * LANG for each row and compares the result with one of the two title constants. The constants'
 * texts are pinned in a test of their own, and the tag rules are tried directly, without the
 * environment.
 */
#include "src/main/title.h"

#include <gtest/gtest.h>

#include "env_guard.h"

namespace {

using testing_env::EnvGuard;

// One environment and its expected title. A null pointer means that the variable is unset, which
// the table keeps apart from a blank value.
struct TitleCase {
    const char* name;
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    bool persian;
};

// LC_ALL and LC_MESSAGES come before LANG, and blank values are skipped. With no locale, or with
// C, POSIX or C.UTF-8, the title is English whatever LANGUAGE says. Otherwise the first non-blank
// LANGUAGE entry decides, and the locale only if there is none: "en:fa" with LANG=fa_IR gives
// English, ":: fa" with en_US gives Persian.
constexpr TitleCase kTitleCases[] = {
    {"nothing set", nullptr, nullptr, nullptr, nullptr, false},
    {"LANGUAGE alone is not a locale", "fa", nullptr, nullptr, nullptr, false},
    {"Persian LANG", nullptr, nullptr, nullptr, "fa_IR.UTF-8", true},
    {"C.UTF-8 stops LANGUAGE", "fa", nullptr, nullptr, "C.UTF-8", false},
    {"C stops LANGUAGE", "fa", nullptr, nullptr, "C", false},
    {"POSIX stops LANGUAGE", "fa", nullptr, nullptr, "POSIX", false},
    {"C with blanks is trimmed first", "fa", nullptr, nullptr, "  C ", false},
    {"small c is no C locale", "fa", nullptr, nullptr, "c", true},
    {"posix in small letters is no C locale", "fa", nullptr, nullptr, "posix", true},
    {"blank LC_ALL is skipped", nullptr, "   ", nullptr, "fa_IR", true},
    {"LC_ALL wins over LANG", nullptr, "en_US.UTF-8", nullptr, "fa_IR", false},
    {"LC_MESSAGES before LANG", nullptr, nullptr, "fa_IR", "en_US", true},
    {"LC_ALL C stops a Persian LANGUAGE", "fa", "C", nullptr, "fa_IR", false},
    {"first LANGUAGE entry counts (fa)", "fa:en", nullptr, nullptr, "en_US.UTF-8", true},
    {"first LANGUAGE entry counts (en)", "en:fa", nullptr, nullptr, "fa_IR", false},
    {"empty and blank LANGUAGE entries are skipped", ":: fa", nullptr, nullptr, "en_US", true},
    {"blank LANGUAGE falls back to the locale", "  ", nullptr, nullptr, "fa_IR", true},
    {"LANGUAGE of colons only falls back to the locale", ":::", nullptr, nullptr, "fa_IR", true},
    {"LANG FA", nullptr, nullptr, nullptr, "FA", true},
    {"LANG Fas_IR", nullptr, nullptr, nullptr, "Fas_IR", true},
    {"LANG pes", nullptr, nullptr, nullptr, "pes", true},
    {"LANG per", nullptr, nullptr, nullptr, "per", true},
    {"LANG prs_AF", nullptr, nullptr, nullptr, "prs_AF", true},
    {"LANG fa-IR", nullptr, nullptr, nullptr, "fa-IR", true},
    {"LANG fa@latin", nullptr, nullptr, nullptr, "fa@latin", true},
    {"LANG fa.UTF-8", nullptr, nullptr, nullptr, "fa.UTF-8", true},
    {"LANG far", nullptr, nullptr, nullptr, "far", false},
    {"LANG f", nullptr, nullptr, nullptr, "f", false},
    {"LANG -fa", nullptr, nullptr, nullptr, "-fa", false},
    {"LANG persian", nullptr, nullptr, nullptr, "persian", false},
    {"invalid UTF-8 LC_ALL counts as absent", nullptr, "\xff\xfe", nullptr, "fa_IR", true},
    {"invalid UTF-8 LANGUAGE counts as absent", "\xff", nullptr, nullptr, "fa_IR", true},
};

TEST(LocalizedTitle, PicksTitleFromLocaleAndLanguage) {
    for (const TitleCase& c : kTitleCases) {
        SCOPED_TRACE(c.name);
        // All four variables are listed because a null field must really mean unset: a LANG from
        // the developer's own session would otherwise decide the row.
        EnvGuard guard({"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"});
        EnvGuard::set("LANGUAGE", c.language);
        EnvGuard::set("LC_ALL", c.lc_all);
        EnvGuard::set("LC_MESSAGES", c.lc_messages);
        EnvGuard::set("LANG", c.lang);
        EXPECT_EQ(shell::localized_title(), c.persian ? shell::kPersianTitle : shell::kEnglishTitle);
    }
}

TEST(LocalizedTitle, TitlesAreTheFixedTexts) {
    EXPECT_EQ(shell::kEnglishTitle, "Marble Cove");
    // Byte escapes keep the expected text independent of the source encoding. A \x escape takes in
    // every hex digit that follows, so each one here ends at a backslash, a blank or the closing
    // quote.
    EXPECT_EQ(shell::kPersianTitle, "\xd9\x85\xd8\xb1\xd9\x85\xd8\xb1 \xda\xa9\xd9\x88\xd9\x88");
}

// The tag is trimmed, cut at the first '_', '-', '.' or '@', lower-cased in ASCII and compared
// whole: " fa_IR " gives "fa" and matches, "_fa" gives an empty subtag, and "persian" is no listed
// code.
TEST(IsPersianTag, PrimarySubtag) {
    struct Case {
        const char* tag;
        bool persian;
    };
    constexpr Case cases[] = {
        {"fa", true},        {"FA", true},     {" fa_IR ", true}, {"fas", true},   {"PER.utf8", true},
        {"pes@x", true},     {"prs-AF", true}, {"", false},       {"   ", false},  {"_fa", false},
        {"fa\u200b", false},  // the zero-width space is not white space: the subtag is longer
        {"f", false},        {"far", false},   {"persian", false}, {"en", false},
        {"\u0130fa", false},  // only ASCII letters are lower-cased
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(shell::is_persian_tag(c.tag), c.persian);
    }
}

}  // namespace
