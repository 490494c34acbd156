// The call-body reader against the JSON library's own parser: for every input
// both must agree on whether it is JSON, and on the value down to number kinds,
// key order and bytes of strings.

#include <pthread.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/webshell/internal.h"
#include "tests/support/json_same.h"

namespace {

using webshell::Json;
using webshell::internal::read_json;

using test_support::same_json;

// Empty when both agree, else what differs.
std::string compare(const std::string& text) {
    // With the last argument false the library reports bad text as a discarded value instead of
    // throwing, so its refusal can be compared like any other answer.
    Json want = Json::parse(text, nullptr, false);
    std::optional<Json> got = read_json(text);
    // The order matters: once both refusals are ruled out, a discarded want means that got holds a
    // value, and the lines below may dereference it.
    if (want.is_discarded() && !got) return "";
    if (want.is_discarded()) return "the library refuses it, the reader took " + got->dump();
    if (!got) return "the library takes it as " + want.dump() + ", the reader refused it";
    // The library's own == takes 5 and 5.0 as equal, which would hide a changed number kind; the
    // helper is used for its stricter comparison.
    if (!same_json(want, *got)) {
        // Prints bytes that are not valid UTF-8 as replacement characters, because the default
        // handling makes dump throw and would lose the report.
        auto show = [](const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
        return "the library reads " + show(want) + ", the reader " + show(*got);
    }
    return "";
}

// One text with the verdict expected of the library; the reader's verdict is then held against the
// library's.
struct Case {
    const char* name;
    std::string text;
    bool json;  // what the library says; checked too, so that a case cannot go stale
};

TEST(JsonReader, AgreesWithTheLibrary) {
    // Texts with a NUL are built with an explicit length, since a bare literal would end at that
    // byte. The number cases mark where ranges end: an integer beyond 64 bits is still accepted
    // and becomes floating point, 1e-400 is accepted although it is too small for a double, but
    // 1e400 and a one with 400 zeros exceed the largest double and are refused. The UTF-8 cases do
    // the same for code points: F4 8F BF BF is U+10FFFF, the last one, and F4 90 80 80 lies just
    // above it.
    const Case cases[] = {
        // Shapes and white space.
        {"call arguments", R"({"filename":"a.deb","total":67108864})", true},
        {"nested", R"({"a":[1,{"b":[[],{}]},"x"],"c":{"d":null}})", true},
        {"white space everywhere", " \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } } \n", true},
        {"top-level scalar", "42", true},
        {"top-level string", R"("x")", true},
        {"top-level literals", "[true,false,null]", true},
        {"empty text", "", false},
        {"only white space", "  \n", false},
        {"form feed is not white space", "\f{}", false},
        {"trailing value", "{} {}", false},
        {"trailing comma in array", "[1,]", false},
        {"trailing comma in object", R"({"a":1,})", false},
        {"missing colon", R"({"a" 1})", false},
        {"key not a string", "{1:2}", false},
        {"unclosed array", "[1,2", false},
        {"unclosed object", R"({"a":1)", false},
        {"mismatched close", "[1}", false},
        {"stray close", "]", false},
        {"comment", "{} // note", false},
        {"single quotes", "{'a':1}", false},
        {"misspelt literal", "tru", false},
        {"literal with tail", "nullx", false},
        {"capital literal", "True", false},
        {"NUL ends the text after a value", std::string("{} \0 x]", 6), true},
        {"NUL inside an array", std::string("[1\0]", 4), false},
        {"NUL alone", std::string("\0", 1), false},
        // Duplicate keys: first place, last value.
        {"duplicate keys", R"({"a":1,"b":2,"a":{"c":3}})", true},
        {"duplicate nested", R"({"a":{"x":1},"a":[2]})", true},
        // Byte-order mark.
        {"BOM", "\xEF\xBB\xBF{\"a\":1}", true},
        {"half a BOM", "\xEF\xBB{}", false},
        {"BOM after space", " \xEF\xBB\xBF{}", false},
        // Numbers.
        {"integers", "[0,-0,1,-1,9007199254740993]", true},
        {"64-bit limits", "[18446744073709551615,-9223372036854775808,9223372036854775807]", true},
        {"beyond 64 bits", "[18446744073709551616,-9223372036854775809]", true},
        {"floats", "[0.5,-0.0,1e3,1E-3,2.5e+10,1.7976931348623157e308,5e-324,1e-400]", true},
        {"huge float", "1e400", false},
        {"huge integer", "1" + std::string(400, '0'), false},
        {"leading zero", "01", false},
        {"negative leading zero", "-01", false},
        {"bare minus", "-", false},
        {"plus sign", "+1", false},
        {"leading point", ".5", false},
        {"trailing point", "1.", false},
        {"empty exponent", "1e", false},
        {"signed empty exponent", "1e+", false},
        {"hex", "0x10", false},
        {"infinity", "Infinity", false},
        {"NaN", "NaN", false},
        // Strings.
        {"escapes", R"(["\"\\\/\b\f\n\r\t"])", true},
        {"unicode escapes", R"(["\u0041\u00e9\u20AC\ud83d\ude00\u0000"])", true},
        {"bad escape", R"(["\x"])", false},
        {"short unicode escape", R"(["\u12"])", false},
        {"non-hex unicode escape", R"(["\u12g4"])", false},
        {"lone high surrogate", R"(["\ud83d"])", false},
        {"high surrogate then text", R"(["\ud83dx"])", false},
        {"high surrogate then another high", R"(["\ud83d\ud83d"])", false},
        {"lone low surrogate", R"(["\ude00"])", false},
        {"raw tab", "[\"a\tb\"]", false},
        {"raw line feed", "[\"a\nb\"]", false},
        {"raw NUL", std::string("[\"a\0b\"]", 7), false},
        {"DEL is allowed", "[\"a\x7F\"]", true},
        {"unclosed string", R"(["abc)", false},
        {"backslash at the end", "[\"abc\\", false},
        {"long plain run", "[\"" + std::string(1000, 'A') + "\\n" + std::string(13, 'b') + "\"]", true},
        {"quote on a word edge", "[\"1234567\",\"12345678\",\"\"]", true},
        // UTF-8 in strings.
        {"two-byte", "[\"\xC3\xA9\"]", true},
        {"three-byte", "[\"\xE2\x82\xAC\"]", true},
        {"four-byte", "[\"\xF0\x9F\x98\x80\"]", true},
        {"highest code point", "[\"\xF4\x8F\xBF\xBF\"]", true},
        {"above U+10FFFF", "[\"\xF4\x90\x80\x80\"]", false},
        {"overlong two-byte", "[\"\xC0\xAF\"]", false},
        {"overlong three-byte", "[\"\xE0\x80\xAF\"]", false},
        {"overlong four-byte", "[\"\xF0\x80\x80\xAF\"]", false},
        {"encoded surrogate", "[\"\xED\xA0\x80\"]", false},
        {"lone continuation", "[\"\x80\"]", false},
        {"truncated sequence", "[\"\xE2\x82\"]", false},
        {"truncated at the end", "[\"\xE2", false},
        {"F5 lead byte", "[\"\xF5\x80\x80\x80\"]", false},
        {"non-ASCII outside strings", "[1,\xC3\xA9]", false},
        {"bytes in a key", "{\"\xC3\xA9\":1,\"\xFF\":2}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Checks the table's own flag against the library first, so a wrong flag shows up apart
        // from a disagreement of the reader.
        EXPECT_EQ(!Json::parse(c.text, nullptr, false).is_discarded(), c.json);
        EXPECT_EQ(compare(c.text), "");
    }
}

TEST(JsonReader, KeepsTheKindsOfNumbersTheArgumentDecodersRelyOn) {
    auto v = read_json(R"({"u":5,"i":-5,"z":-0,"f":5.0,"big":18446744073709551616})");
    ASSERT_TRUE(v);
    EXPECT_TRUE((*v)["u"].is_number_unsigned());
    // is_number_integer is true for unsigned values too, so a signed one is recognised only by
    // both tests together. The same holds for -0, which must stay a signed integer and not turn
    // into an unsigned zero.
    EXPECT_TRUE((*v)["i"].is_number_integer() && !(*v)["i"].is_number_unsigned());
    EXPECT_TRUE((*v)["z"].is_number_integer() && !(*v)["z"].is_number_unsigned());
    EXPECT_TRUE((*v)["f"].is_number_float());
    // One past the largest 64-bit value: kept as floating point, neither cut off nor refused.
    EXPECT_TRUE((*v)["big"].is_number_float());
}

TEST(JsonReader, ReadsAnUpdatePiece) {
    // A megabyte of base64, as an update piece arrives.
    std::string data;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // 31 and 64 have no common factor, so each stretch of 64 steps uses all 64 letters once: i = 0
    // gives index 7, an H, and i = 1 gives index 38, an m. No letter needs an escape, which makes
    // this one long plain run.
    for (size_t i = 0; i < (1u << 20); ++i) data += alphabet[(i * 31 + 7) % 64];
    auto v = read_json("{\"data\":\"" + data + "\"}");
    ASSERT_TRUE(v);
    // get_ref reads the stored string in place, without a copy of the megabyte.
    EXPECT_EQ((*v)["data"].get_ref<const std::string&>(), data);
}

// Wraps inner in depth arrays: nested(2, "1") is [[1]], and with no inner text the innermost array
// is empty.
std::string nested(size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Like nested with objects of one key: a depth of 2 gives {"a":{"a":1}}. The default inner is a
// number because a member needs a value.
std::string nested_objects(size_t depth, const std::string& inner = "1") {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += "{\"a\":";
    return s + inner + std::string(depth, '}');
}

// The library takes any depth; the reader takes kMaxJsonDepth levels, as the
// library reads them, and refuses deeper text with its own stack, however deep.
TEST(JsonReader, LimitsNestingDepth) {
    const size_t limit = webshell::internal::kMaxJsonDepth;
    // A text with the verdict expected of the reader alone, as the two parsers are meant to differ
    // beyond the limit.
    struct DeepCase {
        const char* name;
        std::string text;
        bool read;  // else refused; every text here but the unclosed one is well-formed
    };
    // Depth counts arrays and objects alike. A value inside one outer object may add limit - 1
    // levels, and inside an object within an array limit - 2. An empty object inside limit arrays
    // is level limit + 1 and is refused although it holds nothing. The unclosed text of 200000
    // brackets must be refused without a crash.
    const DeepCase cases[] = {
        {"arrays at the limit", nested(limit), true},
        {"arrays one past the limit", nested(limit + 1), false},
        {"objects at the limit", nested_objects(limit), true},
        {"objects one past the limit", nested_objects(limit + 1), false},
        {"an empty object one past the limit", nested(limit, "{}"), false},
        {"mixed at the limit", nested(limit / 2, nested_objects(limit / 2)), true},
        {"a key after a value at the limit", "{\"a\":" + nested(limit - 1, "1") + ",\"b\":0,\"a\":[2]}", true},
        {"keys after values at the limit, in an array",
         "[{\"x\":" + nested(limit - 2) + ",\"y\":" + nested(limit - 2) + ",\"z\":{}}]", true},
        {"a key after a deep value", "{\"a\":" + nested(60000) + ",\"b\":0}", false},
        {"deep and unclosed", std::string(200000, '['), false},
        {"deep objects", nested_objects(200000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Json> got = read_json(c.text);
        // Must end the test on a mismatch, since got is dereferenced below for the rows marked as
        // read.
        ASSERT_EQ(got.has_value(), c.read);
        // (The library's own value of the deepest texts could not even be
        // copied, so only those that are read are compared.)
        if (c.read) {
            EXPECT_TRUE(same_json(Json::parse(c.text), *got));
        }
    }
}

// Adding members after a deep one moves what is there, so that reading a body
// takes a small stack whatever its depth: here a thread with 64 KiB reads
// objects with many keys after values at the deepest level taken.
TEST(JsonReader, ReadsDeepValuesOnASmallStack) {
    const size_t limit = webshell::internal::kMaxJsonDepth;
    // The outer object is the first level, so limit - 1 more reaches the limit exactly; the 40
    // members added next are built to the same depth.
    std::string text = "{\"first\":" + nested(limit - 1);
    for (int i = 0; i < 40; ++i) text += ",\"k" + std::to_string(i) + "\":" + nested_objects(limit - 1);
    text += "}";
    // Carries the input to the thread and the result back. The two threads need no lock, because
    // this one touches value only after the join.
    struct Job {
        const std::string* text;
        std::optional<Json> value;
    } job{&text, std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The call refuses a size below the system's minimum. Without the check the thread would run
    // on the default stack and the test would prove nothing.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
    pthread_t thread;
    // The lambda captures nothing, so it converts to the plain function pointer that
    // pthread_create takes; its data comes through the void pointer.
    auto body = [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        j->value = read_json(*j->text);
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, &job), 0);
    // Waits before job is read, and before job and text, which the thread points into, go out of
    // scope.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_TRUE(job.value);
    // The library parses and the values are compared on the test's own thread, so only read_json
    // has to manage with the small stack.
    EXPECT_TRUE(same_json(Json::parse(text), *job.value));
}

// Cuts and byte changes of valid texts: many of them invalid in a way a
// table would not think of. A fixed seed, so that a failure repeats.
TEST(JsonReader, AgreesOnMutatedTexts) {
    // Valid texts that bring together escapes, surrogate pairs, raw UTF-8, a byte-order mark,
    // duplicate keys and several number forms, so that one small edit lands near many different
    // rules.
    const std::string seeds[] = {
        R"({"filename":"x.deb","total":12,"list":[1,-2,3.5e2,true,null,{"k":"\u00e9\ud83d\ude00"}]})",
        "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\",-0.0,1e-5,18446744073709551616,{\"a\":{\"a\":[]}}]",
        "\xEF\xBB\xBF {\"a\" : \"b\\\\\\\"\" , \"a\" : 0 }",
    };
    // Bytes that JSON gives a meaning, mixed with control bytes and with lead and continuation
    // bytes that break UTF-8 when they land in the wrong place.
    const char extra[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '-', '0', '9', 'e', '.', 'u', ' ', '\n',
                          '\x01', '\x7F', '\x80', '\xBF', '\xC3', '\xED', '\xEF', '\xF4', '\xFF'};
    // The standard fixes the numbers this generator gives, and they are reduced with % instead of
    // a library distribution, whose results may differ between implementations.
    std::mt19937 rng(20261231);
    int runs = 0;
    for (const auto& seed : seeds) {
        for (int n = 0; n < 4000; ++n) {
            std::string t = seed;
            int edits = 1 + static_cast<int>(rng() % 3);
            // Stops early when an edit has emptied the text, because a remainder by a size of zero
            // is undefined.
            for (int e = 0; e < edits && !t.empty(); ++e) {
                size_t at = rng() % t.size();
                // Removes a byte, inserts one, overwrites one or cuts the text at the chosen
                // place. A cut at 0 leaves the empty text, which is still compared.
                switch (rng() % 4) {
                case 0: t.erase(at, 1); break;
                case 1: t.insert(t.begin() + static_cast<long>(at), extra[rng() % sizeof extra]); break;
                case 2: t[at] = extra[rng() % sizeof extra]; break;
                default: t.resize(at); break;
                }
            }
            std::string diff = compare(t);
            if (!diff.empty()) {
                ADD_FAILURE() << "text " << Json(t).dump(-1, ' ', false, Json::error_handler_t::replace) << ": "
                              << diff;
                // Counts reported differences, not runs: the sixth makes runs 6 and ends the test,
                // so one broken rule does not flood the output.
                if (++runs > 5) return;
            }
        }
    }
}

}  // namespace
