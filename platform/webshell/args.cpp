// Decoding of a command's named arguments from the JSON object a page sent.

#include <cmath>
#include <string>

#include "platform/webshell/webshell.h"

namespace webshell {
namespace {

// How an unexpected JSON value is named in an error.
std::string describe(const Json& v) {
    // Booleans and numbers are quoted with their value, while strings, arrays and objects are
    // named by kind alone, so a large argument cannot swell the error text.
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    // dump() keeps the digits that matter; six fixed decimals would show 1e-9 as zero.
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
    }
    return "value";
}

// Gives all argument errors one shape: key `path` of command `open` yields "invalid args `path`
// for command `open`: " and then the reason.
base::Error fault(const std::string& command, const char* key, const std::string& reason) {
    return base::Error{"invalid args `" + std::string(key) + "` for command `" + command + "`: " + reason};
}

// Finds `key`: nullptr when it is missing or null; an error for a bytes payload
// or a payload that is not an object.
base::Result<const Json*> lookup(const std::string& command, const Json& json, bool is_bytes, const char* key) {
    // Tested before the JSON is looked at, so a bytes call gets this message whatever the JSON
    // value holds.
    if (is_bytes) return fault(command, key, "expected a value for key but the call used a bytes payload");
    if (!json.is_object()) return fault(command, key, "invalid type: " + describe(json) + ", expected a map");
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return static_cast<const Json*>(nullptr);
    // Points into the caller's JSON, so it is valid only while that object lives unchanged.
    return &*it;
}

base::Result<std::string> to_text(const std::string& command, const char* key, const Json& v) {
    if (!v.is_string()) return fault(command, key, "invalid type: " + describe(v) + ", expected a string");
    return v.get<std::string>();
}

// The view borrows the characters stored in the JSON value. get_ref matters here: a view of the
// copy that get<std::string>() returns would dangle at once.
base::Result<std::string_view> to_text_view(const std::string& command, const char* key, const Json& v) {
    if (!v.is_string()) return fault(command, key, "invalid type: " + describe(v) + ", expected a string");
    return std::string_view(v.get_ref<const std::string&>());
}

// Integers are accepted too, but a double holds them exactly only up to 2^53; larger ones may be
// rounded.
base::Result<double> to_number(const std::string& command, const char* key, const Json& v) {
    if (!v.is_number()) return fault(command, key, "invalid type: " + describe(v) + ", expected a number");
    return v.get<double>();
}

base::Result<uint64_t> to_unsigned(const std::string& command, const char* key, const Json& v) {
    // Must come before the next test, because is_number_integer() is also true for unsigned
    // values.
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer()) {
        // The reader keeps non-negative integers unsigned, so this one is negative.
        return fault(command, key, "invalid value: " + describe(v) + ", expected an unsigned integer");
    }
    if (v.is_number_float()) {
        // A float written with an exponent (1e3) still names a whole number;
        // anything fractional, negative or beyond 64 bits is refused.
        double d = v.get<double>();
        // The bound is 2^64 and strict: the largest uint64_t rounds up to 2^64 as a double, and
        // casting that back would be undefined. So 1e3 gives 1000, while 1.5 fails the floor test.
        if (std::isfinite(d) && d >= 0 && d == std::floor(d) && d < 18446744073709551616.0)
            return static_cast<uint64_t>(d);
        return fault(command, key, "invalid value: " + describe(v) + ", expected an unsigned integer");
    }
    return fault(command, key, "invalid type: " + describe(v) + ", expected an unsigned integer");
}

// T is named by the caller since it cannot be deduced from the converter.
template <class T, class Convert>
base::Result<T> required(const Args& a, const std::string& command, const char* key, Convert convert) {
    auto found = lookup(command, a.json(), a.is_bytes(), key);
    if (!found) return found.error();
    // Two layers: `found` fails on an unusable payload, whereas a null pointer inside it means the
    // key is missing or null.
    if (!*found) {
        // Searching again is fine, as lookup has already established that the payload is an
        // object. It separates the two cases: {"path": null} read as text reports "invalid type:
        // null, expected a string".
        auto it = a.json().find(key);
        if (it != a.json().end()) return convert(command, key, *it);  // present but null: a type fault
        return fault(command, key, "missing required key");
    }
    return convert(command, key, **found);
}

// Forgives only a missing or null key; a value of the wrong type is still an error, not an empty
// result.
template <class T, class Convert>
base::Result<std::optional<T>> optional(const Args& a, const std::string& command, const char* key,
                                        Convert convert) {
    auto found = lookup(command, a.json(), a.is_bytes(), key);
    if (!found) return found.error();
    if (!*found) return std::optional<T>{};
    auto v = convert(command, key, **found);
    if (!v) return v.error();
    return std::optional<T>{std::move(*v)};
}

}  // namespace

base::Result<std::string> Args::text(const char* key) const {
    return required<std::string>(*this, m_command, key, to_text);
}
// The result must not outlive the JSON behind these Args; use text() for a copy to keep.
base::Result<std::string_view> Args::text_view(const char* key) const {
    return required<std::string_view>(*this, m_command, key, to_text_view);
}
base::Result<double> Args::number(const char* key) const {
    return required<double>(*this, m_command, key, to_number);
}
base::Result<uint64_t> Args::unsigned_integer(const char* key) const {
    return required<uint64_t>(*this, m_command, key, to_unsigned);
}
base::Result<std::optional<std::string>> Args::optional_text(const char* key) const {
    return optional<std::string>(*this, m_command, key, to_text);
}
base::Result<std::optional<double>> Args::optional_number(const char* key) const {
    return optional<double>(*this, m_command, key, to_number);
}
// For key `n`, {} and {"n": null} give an empty optional, {"n": 2.0} gives 2, and {"n": -1} gives
// an error.
base::Result<std::optional<uint64_t>> Args::optional_unsigned_integer(const char* key) const {
    return optional<uint64_t>(*this, m_command, key, to_unsigned);
}

}  // namespace webshell
