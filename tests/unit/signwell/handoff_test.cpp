/*
 * Runs the URL helpers over tables of inputs and exact outputs: encoding works byte by byte, a
 * next path comes out with exactly one leading slash, and a session URL puts both encoded values
 * behind the panel origin.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/settings.h"
#include "signwell/src/url/handoff.h"

namespace {

TEST(PercentEncode, UnreservedBytesStayEveryOtherIsEncoded) {
    struct Row {
        std::string in, out;
    };
    // The last row gives its length, 3, because a plain literal would end at the leading NUL and
    // leave an empty input.
    const Row rows[] = {
        {"", ""},
        {"a b/~", "a%20b%2F~"},
        {"\xc3\xa9", "%C3%A9"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"/?&=%+#", "%2F%3F%26%3D%25%2B%23"},
        {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(signwell::percent_encode(row.in), row.out);
    }
}

TEST(NormalizeNextPath, Examples) {
    const std::string origin = settings::kPanelOrigin;
    struct Row {
        std::string in, out;
    };
    // Without a scheme, the text before the first slash is dropped too, so app/x gives /x. Leading
    // slashes shrink to one, since a browser reads //other as a host.
    const Row rows[] = {
        {origin + "/app/x?y=1#f", "/app/x?y=1#f"},
        {origin, "/"},
        {origin + "?x=1", "/?x=1"},
        {origin + "#frag", "/#frag"},
        {origin + "//other/p", "/other/p"},
        {origin + "////other", "/other"},
        {"/app/x", "/app/x"},
        {"app/x", "/x"},
        {"  /a \n", "/a"},
        {"", "/"},
        {"//", "/"},
        {"/", "/"},
        {"https://h/a\\b/%2e%2e/../c", "/a\\b/%2e%2e/../c"},
        {"x://y://z/p", "/z/p"},  // only the first "://" ends the scheme
        {"https://h?q=a://b", "/?q=a://b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(signwell::normalize_next_path(row.in), row.out);
    }
}

TEST(SessionUrl, TicketAndNextAreEncoded) {
    EXPECT_EQ(signwell::session_url("t+1", "/app?a=b"),
              std::string(settings::kPanelOrigin) + "/api/sso/session?ticket=t%2B1&next=%2Fapp%3Fa%3Db");
}

}  // namespace
