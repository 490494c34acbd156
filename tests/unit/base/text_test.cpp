#include "platform/base/text.h"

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

TEST(Text, LowercaseIsFullUnicodeMapping) {
    EXPECT_EQ(base::lowercase_text("EN"), "en");
    EXPECT_EQ(base::lowercase_text("\xC3\x84"), "\xC3\xA4");  // Ä -> ä
    EXPECT_EQ(base::ascii_lower("\xC3\x84Z"), "\xC3\x84z");
}

TEST(Text, CodePointsCountScalarValuesNotBytes) {
    EXPECT_EQ(base::first_code_points("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(base::first_code_points("ab", 5), "ab");
    EXPECT_EQ(base::to_valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

}  // namespace
