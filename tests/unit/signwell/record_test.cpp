/*
 * Pins down the rules for a sign-in record from three sides: creating one from a user id and
 * token, writing it as JSON, and reading JSON back. Reading checks only the form of the text, so a
 * parsed record can still have an unsupported version or a bad user id; record_valid is the
 * separate step that refuses those. The tests are tables of boundary cases and keep no state
 * between them.
 */
#include <gtest/gtest.h>

#include <string>

#include "signwell/src/net/record.h"

namespace {

using signwell::SharedRecord;

// Exactly 16 bytes, the shortest token that create accepts, so cutting one character would make
// the tests that rely on it fail for the wrong reason.
const std::string kToken16 = "abcdefghijklmnop";

TEST(SharedRecordCreate, LengthAndByteRules) {
    struct Row {
        const char* name;
        std::string user_id;
        std::string token;
        bool ok;
    };
    // Each refused row breaks one rule and keeps the other argument valid. The tokens with a
    // forbidden byte are 17 or 18 bytes long, so it is the byte that refuses them and not the
    // length.
    const Row rows[] = {
        {"user id of 64 bytes", std::string(64, 'u'), kToken16, true},
        {"user id of 65 bytes", std::string(65, 'u'), kToken16, false},
        {"empty user id", "", kToken16, false},
        {"user id with a dot", "a.b", kToken16, false},
        {"user id with a blank", "a b", kToken16, false},
        {"user id with @", "a@b", kToken16, false},
        {"user id with - and _", "A-z_09", kToken16, true},
        {"token of 15 bytes", "u1", std::string(15, 't'), false},
        {"token of 16 bytes", "u1", std::string(16, 't'), true},
        {"token of 4096 bytes", "u1", std::string(4096, 't'), true},
        {"token of 4097 bytes", "u1", std::string(4097, 't'), false},
        {"= in the middle and ~", "u1", "abcdefgh=ijklmn~op", true},
        {"every token68 extra", "u1", "Az09+-./=_~Az09+-./=_~", true},
        {"token with a blank", "u1", "abcdefgh ijklmnop", false},
        {"token with %", "u1", "abcdefgh%ijklmnop", false},
        {"token with a non-ASCII byte", "u1", "abcdefgh\xc3\xa9ijklmnop", false},
        {"token with a NUL byte", "u1", std::string("abcdefgh\0ijklmnop", 17), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto rec = SharedRecord::create(row.user_id, row.token);
        ASSERT_EQ(rec.has_value(), row.ok);
        if (rec) {
            // The caller passes no version: create sets it to 1, the version that record_valid
            // accepts below.
            EXPECT_EQ(rec->v, 1);
            EXPECT_EQ(rec->user_id, row.user_id);
            EXPECT_EQ(rec->refresh_token, row.token);
            EXPECT_GT(rec->updated_at, 1'600'000'000'000);  // stamped with the wall clock
        }
    }
}

TEST(TokenChars, EmptyIsAcceptedEveryOtherAsciiByteRefused) {
    // This check looks at bytes only. The minimum length belongs to create, which refuses a token
    // of 15 good bytes.
    EXPECT_TRUE(signwell::token_chars_ok(""));
    const std::string allowed = "+-./=_~";
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int c = 0; c < 256; ++c) {
        bool expect = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      allowed.find(static_cast<char>(c)) != std::string::npos;
        EXPECT_EQ(signwell::token_chars_ok(std::string(1, static_cast<char>(c))), expect) << "byte " << c;
    }
}

TEST(SharedRecordJson, CompactTextInFieldOrder) {
    // Filling the struct directly skips create's checks and its clock, which gives a fixed time
    // and so a text that can be compared exactly.
    SharedRecord rec{1, "u1", kToken16, 1000};
    EXPECT_EQ(rec.to_json(), R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":1000})");
    rec.updated_at = -42;
    EXPECT_EQ(rec.to_json(), R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":-42})");
    // Fields set by hand (not through create) are still written as valid JSON.
    SharedRecord odd{7, "a\"b\\c\n\x01", "t", 0};
    EXPECT_EQ(odd.to_json(), R"({"v":7,"user_id":"a\"b\\c\n\u0001","refresh_token":"t","updated_at":0})");
}

TEST(SharedRecordJson, WrittenTextReadsBack) {
    // The longest token that create accepts, to show that neither writing nor reading cuts it
    // short.
    auto rec = SharedRecord::create("user-1", std::string(4096, '~'));
    ASSERT_TRUE(rec);
    auto back = signwell::parse_record_json(rec->to_json());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *rec);
}

TEST(RecordReader, AcceptedTexts) {
    const std::string t = kToken16;
    struct Row {
        const char* name;
        std::string text;
        int v;
        std::string user_id;
        int64_t updated_at;
    };
    const Row rows[] = {
        {"object without updated_at", R"({"v":1,"user_id":"u1","refresh_token":")" + t + R"("})", 1, "u1", 0},
        {"object with an extra nested key",
         R"({"v":1,"extra":[5,{"a":null,"b":[true,1.5]}],"user_id":"u1","refresh_token":")" + t + R"("})", 1,
         "u1", 0},
        {"keys in another order, white space around",
         " \t\r\n{ \"updated_at\" : 7 , \"refresh_token\":\"" + t + "\",\"user_id\":\"u1\",\"v\":1}\n ", 1, "u1",
         7},
        {"escaped key and value", R"({"\u0076":1,"user_id":"\u0075\u0031","refresh_token":")" + t + R"("})", 1,
         "u1", 0},
        {"array of three", R"([1,"u1",")" + t + R"("])", 1, "u1", 0},
        {"array of four", R"([1,"u1",")" + t + R"(",-5])", 1, "u1", -5},
        {"v of 255, smallest updated_at", R"({"v":255,"user_id":"u1","refresh_token":")" + t +
                                              R"(","updated_at":-9223372036854775808})",
         255, "u1", INT64_MIN},
        {"largest updated_at", R"([0,"u1",")" + t + R"(",9223372036854775807])", 0, "u1", INT64_MAX},
        {"-0 is an integer", R"([1,"u1",")" + t + R"(",-0])", 1, "u1", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto rec = signwell::parse_record_json(row.text);
        // Must stop the test here on failure, because the lines below dereference rec.
        ASSERT_TRUE(rec) << row.text;
        EXPECT_EQ(rec->v, row.v);
        EXPECT_EQ(rec->user_id, row.user_id);
        EXPECT_EQ(rec->refresh_token, t);
        EXPECT_EQ(rec->updated_at, row.updated_at);
    }
}

TEST(RecordReader, RefusedTexts) {
    const std::string t = kToken16;
    // The same text is accepted in the test above, so rows that add something around it are
    // refused for the addition alone.
    const std::string good = R"({"v":1,"user_id":"u1","refresh_token":")" + t + R"("})";
    struct Row {
        const char* name;
        std::string text;
    };
    // Several rows sit one step past an accepted limit: v of 256 after 255, and updated_at of
    // 9223372036854775808 after 9223372036854775807. A repeated key is refused even when one copy
    // is spelled with an escape, so it cannot matter which copy would win.
    const Row rows[] = {
        {"empty text", ""},
        {"only white space", "  \n"},
        {"trailing text", good + "x"},
        {"a second value", good + " {}"},
        {"byte-order mark", "\xEF\xBB\xBF" + good},
        {"other white space (form feed)", "\f" + good},
        {"a string", "\"u1\""},
        {"a number", "1"},
        {"null", "null"},
        {"v as a fraction", R"({"v":1.0,"user_id":"u1","refresh_token":")" + t + R"("})"},
        {"v with an exponent", R"({"v":1e0,"user_id":"u1","refresh_token":")" + t + R"("})"},
        {"v of 256", R"({"v":256,"user_id":"u1","refresh_token":")" + t + R"("})"},
        {"v negative", R"({"v":-1,"user_id":"u1","refresh_token":")" + t + R"("})"},
        {"v as a string", R"({"v":"1","user_id":"u1","refresh_token":")" + t + R"("})"},
        {"v null", R"({"v":null,"user_id":"u1","refresh_token":")" + t + R"("})"},
        {"second user_id", R"({"v":1,"user_id":"u1","user_id":"u2","refresh_token":")" + t + R"("})"},
        {"second v through an escape", R"({"v":1,"\u0076":1,"user_id":"u1","refresh_token":")" + t + R"("})"},
        {"missing v", R"({"user_id":"u1","refresh_token":")" + t + R"("})"},
        {"missing user_id", R"({"v":1,"refresh_token":")" + t + R"("})"},
        {"missing refresh_token", R"({"v":1,"user_id":"u1"})"},
        {"user_id a number", R"({"v":1,"user_id":5,"refresh_token":")" + t + R"("})"},
        {"refresh_token an object", R"({"v":1,"user_id":"u1","refresh_token":{}})"},
        {"updated_at a fraction", R"({"v":1,"user_id":"u1","refresh_token":")" + t + R"(","updated_at":1.5})"},
        {"updated_at past 2^63-1", R"([1,"u1",")" + t + R"(",9223372036854775808])"},
        {"updated_at below -2^63", R"([1,"u1",")" + t + R"(",-9223372036854775809])"},
        {"updated_at null", R"([1,"u1",")" + t + R"(",null])"},
        {"extra key with malformed value", R"({"v":1,"x":[1,],"user_id":"u1","refresh_token":")" + t + R"("})"},
        {"array of two", R"([1,"u1"])"},
        {"array of five", R"([1,"u1",")" + t + R"(",0,0])"},
        {"array with a nested element", R"([1,["u1"],")" + t + R"("])"},
        {"unclosed object", R"({"v":1,"user_id":"u1","refresh_token":")" + t + R"(")"},
        {"comment", "/*c*/" + good},
        {"invalid UTF-8 in a string", R"({"v":1,"user_id":"u)" "\xff" R"(","refresh_token":")" + t + R"("})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A refusal carries no reason here, so the row's name and text in the failure message are
        // what tells the cases apart.
        EXPECT_FALSE(signwell::parse_record_json(row.text)) << row.text;
    }
}

TEST(RecordValidity, StoredRecordsAreCheckedAgain) {
    EXPECT_TRUE(signwell::record_valid({1, "u1", kToken16, 0}));
    // The reader would accept version 2, since it fits in 0 to 255. Callers that need a usable
    // record therefore have to ask record_valid after parsing.
    EXPECT_FALSE(signwell::record_valid({2, "u1", kToken16, 0}));
    EXPECT_FALSE(signwell::record_valid({1, "u@1", kToken16, 0}));
    EXPECT_FALSE(signwell::record_valid({1, "u1", std::string(4097, 'a'), 0}));
}

}  // namespace
