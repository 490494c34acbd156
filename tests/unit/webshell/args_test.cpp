// Decoding of command arguments, the path helpers and the page-API script:
// the window shell's logic that needs no display.

#include <string>

#include <gtest/gtest.h>

#include "platform/webshell/internal.h"
#include "platform/webshell/webshell.h"

namespace {

using webshell::Args;
using webshell::Json;

// Names the Args reader that decode calls; the three Opt kinds stand for the readers that accept a
// missing key.
enum class Kind { Text, Number, Unsigned, OptText, OptNumber, OptUnsigned };

// One decoding case: the body is parsed, the reader chosen by kind is asked for key, and both its
// success and its rendered outcome must match.
struct Row {
    const char* name;
    const char* body;  // JSON text of the payload
    Kind kind;
    const char* key;
    const char* want;  // value as JSON text ("none" for an absent optional), or the error text
    bool ok;
};

// Runs one decoder and renders its outcome as text.
std::pair<bool, std::string> decode(const Args& a, Kind kind, const char* key) {
    // Brings the readers' different result types to one shape: a failure gives its message, a
    // success the text that show makes of the value.
    auto render = [](const auto& r, auto show) -> std::pair<bool, std::string> {
        if (!r) return {false, r.error().message};
        return {true, show(*r)};
    };
    // Lifts a renderer to optionals. An absent value becomes none without quotes, while the text
    // "none" would keep its JSON quotes, so the two cannot be confused.
    auto opt = [](auto show) {
        return [show](const auto& o) { return o ? show(*o) : std::string("none"); };
    };
    auto text = [](const std::string& s) { return Json(s).dump(); };
    // Going through Json keeps the mark of a floating point value: a body with 100 is expected as
    // 100.0, which shows that the reader answered a double.
    auto number = [](double d) { return Json(d).dump(); };
    // Integers are printed directly and stay exact up to 18446744073709551615, a value that a
    // double cannot hold.
    auto uns = [](uint64_t u) { return std::to_string(u); };
    switch (kind) {
    case Kind::Text: return render(a.text(key), text);
    case Kind::Number: return render(a.number(key), number);
    case Kind::Unsigned: return render(a.unsigned_integer(key), uns);
    case Kind::OptText: return render(a.optional_text(key), opt(text));
    case Kind::OptNumber: return render(a.optional_number(key), opt(number));
    case Kind::OptUnsigned: return render(a.optional_unsigned_integer(key), opt(uns));
    }
    // Reached only if kind holds none of the enumerators; the switch returns for all six.
    return {false, "?"};
}

constexpr Row kRows[] = {
    {"text present", R"({"op":"size"})", Kind::Text, "op", R"("size")", true},
    {"text missing", R"({})", Kind::Text, "op", "invalid args `op` for command `cmd`: missing required key", false},
    {"text null", R"({"op":null})", Kind::Text, "op",
     "invalid args `op` for command `cmd`: invalid type: null, expected a string", false},
    {"text given a number", R"({"op":5})", Kind::Text, "op",
     "invalid args `op` for command `cmd`: invalid type: integer `5`, expected a string", false},
    {"text given a bool", R"({"op":true})", Kind::Text, "op",
     "invalid args `op` for command `cmd`: invalid type: boolean `true`, expected a string", false},
    {"text given an object", R"({"op":{}})", Kind::Text, "op",
     "invalid args `op` for command `cmd`: invalid type: map, expected a string", false},
    {"empty text is a value", R"({"op":""})", Kind::Text, "op", R"("")", true},
    {"key match is exact", R"({"Op":"x"})", Kind::Text, "op", "invalid args `op` for command `cmd`: missing required key",
     false},

    {"number integer", R"({"w":100})", Kind::Number, "w", "100.0", true},
    {"number fraction", R"({"w":100.5})", Kind::Number, "w", "100.5", true},
    {"number negative", R"({"w":-3})", Kind::Number, "w", "-3.0", true},
    {"number given a string", R"({"w":"100"})", Kind::Number, "w",
     "invalid args `w` for command `cmd`: invalid type: string, expected a number", false},
    {"number missing", R"({"h":1})", Kind::Number, "w", "invalid args `w` for command `cmd`: missing required key", false},

    {"unsigned", R"({"total":42})", Kind::Unsigned, "total", "42", true},
    {"unsigned zero", R"({"total":0})", Kind::Unsigned, "total", "0", true},
    {"unsigned largest", R"({"total":18446744073709551615})", Kind::Unsigned, "total", "18446744073709551615", true},
    {"unsigned past 64 bits", R"({"total":18446744073709551616})", Kind::Unsigned, "total",
     "invalid args `total` for command `cmd`: invalid value: floating point `1.8446744073709552e+19`, expected an "
     "unsigned integer",
     false},
    {"unsigned negative", R"({"total":-1})", Kind::Unsigned, "total",
     "invalid args `total` for command `cmd`: invalid value: integer `-1`, expected an unsigned integer", false},
    {"unsigned fraction", R"({"total":1.5})", Kind::Unsigned, "total",
     "invalid args `total` for command `cmd`: invalid value: floating point `1.5`, expected an unsigned integer", false},
    {"unsigned written with exponent", R"({"total":1e3})", Kind::Unsigned, "total", "1000", true},
    {"unsigned given a string", R"({"total":"7"})", Kind::Unsigned, "total",
     "invalid args `total` for command `cmd`: invalid type: string, expected an unsigned integer", false},

    {"optional text missing", R"({})", Kind::OptText, "lang", "none", true},
    {"optional text null", R"({"lang":null})", Kind::OptText, "lang", "none", true},
    {"optional text present", R"({"lang":"fa"})", Kind::OptText, "lang", R"("fa")", true},
    {"optional text wrong type", R"({"lang":1})", Kind::OptText, "lang",
     "invalid args `lang` for command `cmd`: invalid type: integer `1`, expected a string", false},
    {"optional number null", R"({"rate":null})", Kind::OptNumber, "rate", "none", true},
    {"optional number wrong type", R"({"rate":[1]})", Kind::OptNumber, "rate",
     "invalid args `rate` for command `cmd`: invalid type: sequence, expected a number", false},
    {"optional unsigned missing", R"({})", Kind::OptUnsigned, "total", "none", true},
    {"optional unsigned negative", R"({"total":-2})", Kind::OptUnsigned, "total",
     "invalid args `total` for command `cmd`: invalid value: integer `-2`, expected an unsigned integer", false},

    {"payload not an object", R"([1,2])", Kind::OptText, "x",
     "invalid args `x` for command `cmd`: invalid type: sequence, expected a map", false},
};

// Builds a fresh Args for each row, so no row depends on one before it. The trace adds the row's
// name to a failure, since the line number is the same for the whole table.
TEST(Args, DecodingTable) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        Args a("cmd", Json::parse(row.body));
        auto [ok, got] = decode(a, row.kind, row.key);
        EXPECT_EQ(ok, row.ok);
        EXPECT_EQ(got, row.want);
    }
}

// The copy-free read of a text answers exactly what the copying one does.
TEST(Args, TextViewAnswersAsText) {
    // Reuses the Text rows of the table, both the good and the failing ones, so a row added there
    // is checked here too.
    for (const Row& row : kRows) {
        if (row.kind != Kind::Text) continue;
        SCOPED_TRACE(row.name);
        Args a("cmd", Json::parse(row.body));
        auto copy = a.text(row.key);
        auto view = a.text_view(row.key);
        // Stops the test when the outcomes differ, because the lines below dereference both values
        // or read both errors.
        ASSERT_EQ(bool(view), bool(copy));
        if (copy) {
            EXPECT_EQ(*view, *copy);
            EXPECT_EQ(view->data(), a.json()[row.key].get_ref<const std::string&>().data());  // not a copy
        } else {
            EXPECT_EQ(view.error().message, copy.error().message);
        }
    }
    // The table holds JSON bodies only, so the bytes payload is compared separately: here too both
    // readers must fail with one and the same message.
    Args bytes("upload", std::string("xyz"));
    ASSERT_FALSE(bytes.text_view("data"));
    EXPECT_EQ(bytes.text_view("data").error().message, bytes.text("data").error().message);
}

TEST(Args, BytesPayloadFailsAtEveryRead) {
    // The length is given because the data starts with a NUL byte; built from the bare literal,
    // the string would be empty.
    Args a("upload", std::string("\x00\x01\xff", 3));
    EXPECT_TRUE(a.is_bytes());
    EXPECT_EQ(a.bytes().size(), 3u);
    const std::string want =
        "invalid args `data` for command `upload`: expected a value for key but the call used a bytes payload";
    // The optional readers must fail as well: a bytes payload has no keys, and answering none
    // would hide that the call was made with the wrong kind of payload.
    for (Kind k : {Kind::Text, Kind::Number, Kind::Unsigned, Kind::OptText, Kind::OptNumber, Kind::OptUnsigned}) {
        SCOPED_TRACE(static_cast<int>(k));
        auto [ok, got] = decode(a, k, "data");
        EXPECT_FALSE(ok);
        EXPECT_EQ(got, want);
    }
}

TEST(Args, FirstFailingReadNamesItsKey) {
    // Commands read in order and answer the first fault.
    Args a("window_ctl", Json::parse(R"({"op":"size","width":"wide"})"));
    // The first read succeeds, so the error that follows can only come from width. Its text must
    // carry that key and the command name given to Args, not the key read before.
    ASSERT_TRUE(a.text("op"));
    auto w = a.optional_number("width");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message,
              "invalid args `width` for command `window_ctl`: invalid type: string, expected a number");
}

// One path command with its arguments. As in Row, want holds either the value as JSON text or the
// whole error message, and ok says which.
struct PathRow {
    const char* command;
    const char* body;
    const char* want;  // JSON text of the value, or the error text
    bool ok;
};

// The join rows fix how parts combine: a and b/../c make a/b/../c, which folds to a/c; an empty
// part adds nothing, a trailing slash is dropped, and a later part that starts with a slash does
// not start again at the root. resolve_directory accepts a name or a number, and 13 and appConfig
// lead to the same folder. An absolute path is refused there instead of replacing the base.
constexpr PathRow kPathRows[] = {
    {"join", R"({"paths":["a","b/../c"]})", R"("a/c")", true},
    {"join", R"({"paths":["/usr","","lib/"]})", R"("/usr/lib")", true},
    {"join", R"({"paths":["a","/b"]})", R"("a/b")", true},
    {"join", R"({"paths":"a"})", "invalid args `paths` for command `join`: invalid type, expected a sequence", false},
    {"normalize", R"({"path":"/a/./b//c/../d/"})", R"("/a/b/d")", true},
    {"normalize", R"({"path":""})", R"(".")", true},
    {"dirname", R"({"path":"/a/b/c.txt"})", R"("/a/b")", true},
    {"dirname", R"({"path":"/"})", "path `/` has no parent", false},
    {"extname", R"({"path":"archive.tar.gz"})", R"("gz")", true},
    {"extname", R"({"path":"README"})", "path `README` has no extension", false},
    {"basename", R"({"path":"/a/b/c.txt"})", R"("c.txt")", true},
    {"basename", R"({"path":"/a/b/c.txt","ext":".txt"})", R"("c")", true},
    {"is_absolute", R"({"path":"/x"})", "true", true},
    {"is_absolute", R"({"path":"x/y"})", "false", true},
    {"resolve_directory", R"({"directory":"appConfig"})", R"("/home/t/.config/org.example.app")", true},
    {"resolve_directory", R"({"directory":13,"path":"x/../y"})", R"("/home/t/.config/org.example.app/y")", true},
    {"resolve_directory", R"({"directory":"appData","path":"/etc"})",
     "path `/etc` must be relative to the base directory", false},
    {"resolve_directory", R"({"directory":"nowhere"})", "unknown base directory `nowhere`", false},
    {"resolve_directory", R"({"directory":99})", "unknown base directory 99", false},
};

TEST(PathHelpers, Table) {
    // GLib reads these once, so they are set before the first lookup.
    setenv("HOME", "/home/t", 1);
    // The last argument replaces a value that is already set, so the expected folders do not
    // depend on the account that runs the tests.
    setenv("XDG_CONFIG_HOME", "/home/t/.config", 1);
    for (const PathRow& row : kPathRows) {
        SCOPED_TRACE(std::string(row.command) + " " + row.body);
        Args a(row.command, Json::parse(row.body));
        // The identifier passed here is the last folder of the expected appConfig path.
        auto r = webshell::internal::path_command(row.command, a, "org.example.app");
        // The message printed on a mismatch is the value or the error, whichever r holds.
        ASSERT_EQ(r.ok(), row.ok) << (r ? r->dump() : r.error().message);
        EXPECT_EQ(r ? r->dump() : r.error().message, row.want);
    }
}

// Escapes are decoded byte by byte with hex digits of either case: %3A is a colon and %7C a bar,
// while %e2%9c%93 gives the three bytes of one UTF-8 character. An escape that is cut short or has
// a digit outside hex fails the whole text.
TEST(PercentDecode, EscapesAndMalformedInput) {
    struct R {
        const char* in;
        const char* out;
        bool ok;
    } rows[] = {
        {"plugin%3Aapp%7Cversion", "plugin:app|version", true},
        {"window_ctl", "window_ctl", true},
        {"%e2%9c%93", "\xe2\x9c\x93", true},
        {"bad%2", "", false},
        {"bad%zz", "", false},
        {"%", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        std::string out;
        EXPECT_EQ(webshell::internal::percent_decode(row.in, out), row.ok);
        // After a failure only the returned flag counts; the test asks nothing of what out then
        // holds.
        if (row.ok) {
            EXPECT_EQ(out, row.out);
        }
    }
}

TEST(PageApiScript, CarriesTheCallKeyAndNoPlaceholders) {
    const std::string& s = webshell::page_api_script();
    const std::string& key = webshell::internal::call_key();
    // The key must be 64 lower-case hex digits, which is 32 bytes written out.
    ASSERT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Searched with its quotes, so the key must stand in the script as a complete string literal
    // and not as part of a longer one.
    EXPECT_NE(s.find("\"" + key + "\""), std::string::npos);
    EXPECT_EQ(s.find("%%"), std::string::npos);
    EXPECT_NE(s.find("window, \"__WEBSHELL__\""), std::string::npos);
    EXPECT_EQ(s.find("Object.prototype"), std::string::npos) << "the page API leaves Object.prototype alone";
    // Compares addresses, not texts: both calls must return a reference to one object. An equal
    // script built anew would fail here.
    EXPECT_EQ(&s, &webshell::page_api_script()) << "one script per process";
}

// Covers a difference in the last byte, a key that is only a prefix of the other, and an empty key
// against a longer one. A comparison that stopped at the shorter length would accept the last two.
TEST(CallKey, ComparisonNeedsEveryByte) {
    using webshell::internal::equal_keys;
    EXPECT_TRUE(equal_keys("abcd", "abcd"));
    EXPECT_FALSE(equal_keys("abcd", "abce"));
    EXPECT_FALSE(equal_keys("abcd", "abc"));
    EXPECT_FALSE(equal_keys("", "a"));
}

}  // namespace
