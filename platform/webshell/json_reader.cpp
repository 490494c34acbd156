// A strict JSON reader for call bodies. It accepts exactly what the JSON
// library's own parser accepts (strict mode, no comments) and builds the same
// value, but scans string contents a word at a time and appends each run of
// plain characters at once, so that a body holding a megabyte of base64 costs
// a scan and a copy rather than a trip through a generic lexer per character.
//
// The same as the library, on purpose: an optional UTF-8 byte-order mark at
// the very start is skipped; any value may be the top level; strings must be
// well-formed UTF-8 with no raw control characters, "\u" escapes need four hex
// digits and surrogates must pair; a repeated key keeps its first place and
// takes the last value; a NUL byte after the top-level value ends the text;
// integers without fraction or exponent are unsigned
// when not negative and signed when negative, falling back to a double when
// they do not fit in 64 bits; a number too large for a double is an error.
//
// One difference, on purpose: nesting is limited to kMaxJsonDepth containers,
// and deeper text is refused as not JSON. The library takes any depth, but a
// value that deep cannot be copied, written out or compared without recursing
// once per level, and a page could send one to end the process. The reader
// keeps its own stack, and moves every value it has built (never copies it).

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/webshell/internal.h"

namespace webshell::internal {
namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// True when one of the eight bytes of `w` is not a plain string character:
// below 0x20, '"', '\\', or 0x80 and above.
inline bool word_needs_care(uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    auto has_zero = [](uint64_t x) { return ((x - kOnes) & ~x & kHigh) != 0; };
    bool below_space = ((w - kOnes * 0x20) & ~w & kHigh) != 0;
    return (w & kHigh) != 0 || below_space || has_zero(w ^ (kOnes * '"')) || has_zero(w ^ (kOnes * '\\'));
}

inline bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// The "C" locale, so that a decimal point is "." whatever the process's locale.
locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// The member `name` of an object, added (as null) when it is not there yet.
// The members are a vector of pairs with a constant key, which the vector
// would copy, values and all, when it grows; so it grows here, moving each
// value and copying only the keys.
Json& add_member(Json::object_t& members, std::string&& name) {
    for (auto& m : members)
        if (m.first == name) return m.second;
    if (members.size() == members.capacity()) {
        Json::object_t grown;
        grown.reserve(members.empty() ? 4 : members.size() * 2);
        for (auto& m : members) grown.emplace_back(m.first, std::move(m.second));
        members.swap(grown);
    }
    members.emplace_back(std::move(name), nullptr);
    return members.back().second;
}

class Reader {
public:
    explicit Reader(std::string_view text)
        : m_p(reinterpret_cast<const unsigned char*>(text.data())), m_end(m_p + text.size()) {}

    std::optional<Json> read();

private:
    void skip_space() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
    }
    bool take(unsigned char c) {
        if (m_p < m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }
    bool literal(const char* rest, size_t n);
    bool string(std::string& out);
    bool escape(std::string& out);
    bool utf8_sequence(std::string& out);
    bool number(Json& out);
    bool four_hex(uint32_t& out);

    const unsigned char* m_p;
    const unsigned char* m_end;
};

bool Reader::literal(const char* word, size_t n) {
    if (static_cast<size_t>(m_end - m_p) < n || std::memcmp(m_p, word, n) != 0) return false;
    m_p += n;
    return true;
}

bool Reader::four_hex(uint32_t& out) {
    if (m_end - m_p < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
        int h = hex_value(m_p[i]);
        if (h < 0) return false;
        out = (out << 4) | static_cast<uint32_t>(h);
    }
    m_p += 4;
    return true;
}

void append_code_point(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// After the backslash.
bool Reader::escape(std::string& out) {
    if (m_p >= m_end) return false;
    unsigned char c = *m_p++;
    switch (c) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return false;
    }
    uint32_t cp = 0;
    if (!four_hex(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        uint32_t low = 0;
        if (!take('\\') || !take('u') || !four_hex(low) || low < 0xDC00 || low > 0xDFFF) return false;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_code_point(out, cp);
    return true;
}

// One multi-byte UTF-8 character, checked byte by byte (shortest forms only,
// no surrogates, nothing above U+10FFFF).
bool Reader::utf8_sequence(std::string& out) {
    const unsigned char* start = m_p;
    unsigned char c = *m_p++;
    auto cont = [this](unsigned char lo, unsigned char hi) {
        if (m_p >= m_end || *m_p < lo || *m_p > hi) return false;
        ++m_p;
        return true;
    };
    bool ok = false;
    if (c >= 0xC2 && c <= 0xDF) ok = cont(0x80, 0xBF);
    else if (c == 0xE0) ok = cont(0xA0, 0xBF) && cont(0x80, 0xBF);
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) ok = cont(0x80, 0xBF) && cont(0x80, 0xBF);
    else if (c == 0xED) ok = cont(0x80, 0x9F) && cont(0x80, 0xBF);
    else if (c == 0xF0) ok = cont(0x90, 0xBF) && cont(0x80, 0xBF) && cont(0x80, 0xBF);
    else if (c >= 0xF1 && c <= 0xF3) ok = cont(0x80, 0xBF) && cont(0x80, 0xBF) && cont(0x80, 0xBF);
    else if (c == 0xF4) ok = cont(0x80, 0x8F) && cont(0x80, 0xBF) && cont(0x80, 0xBF);
    if (!ok) return false;
    out.append(reinterpret_cast<const char*>(start), static_cast<size_t>(m_p - start));
    return true;
}

// After the opening quote.
bool Reader::string(std::string& out) {
    for (;;) {
        const unsigned char* run = m_p;
        while (m_end - m_p >= 8) {
            uint64_t w;
            std::memcpy(&w, m_p, 8);
            if (word_needs_care(w)) break;
            m_p += 8;
        }
        while (m_p < m_end && plain_byte(*m_p)) ++m_p;
        out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(m_p - run));
        if (m_p >= m_end) return false;
        unsigned char c = *m_p;
        if (c == '"') {
            ++m_p;
            return true;
        }
        if (c == '\\') {
            ++m_p;
            if (!escape(out)) return false;
        } else if (c < 0x20) {
            return false;
        } else if (!utf8_sequence(out)) {
            return false;
        }
    }
}

bool Reader::number(Json& out) {
    const unsigned char* start = m_p;
    bool negative = take('-');
    if (m_p >= m_end) return false;
    if (*m_p == '0') {
        ++m_p;
    } else if (*m_p >= '1' && *m_p <= '9') {
        while (m_p < m_end && is_digit(*m_p)) ++m_p;
    } else {
        return false;
    }
    bool whole = true;
    if (take('.')) {
        whole = false;
        if (m_p >= m_end || !is_digit(*m_p)) return false;
        while (m_p < m_end && is_digit(*m_p)) ++m_p;
    }
    if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
        whole = false;
        ++m_p;
        if (!take('+')) (void)take('-');
        if (m_p >= m_end || !is_digit(*m_p)) return false;
        while (m_p < m_end && is_digit(*m_p)) ++m_p;
    }
    const char* first = reinterpret_cast<const char*>(start);
    const char* last = reinterpret_cast<const char*>(m_p);
    if (whole) {
        if (negative) {
            int64_t v = 0;
            auto r = std::from_chars(first, last, v);
            if (r.ec == std::errc() && r.ptr == last) {
                out = Json(v);
                return true;
            }
        } else {
            uint64_t v = 0;
            auto r = std::from_chars(first, last, v);
            if (r.ec == std::errc() && r.ptr == last) {
                out = Json(v);
                return true;
            }
        }
        // Beyond 64 bits: read as a double, as the library does.
    }
    std::string token(first, last);
    double d = strtod_l(token.c_str(), nullptr, c_locale());
    if (!std::isfinite(d)) return false;
    out = Json(d);
    return true;
}

std::optional<Json> Reader::read() {
    // A byte-order mark is taken only whole and only as the very first bytes.
    if (m_p < m_end && *m_p == 0xEF) {
        if (m_end - m_p < 3 || m_p[1] != 0xBB || m_p[2] != 0xBF) return std::nullopt;
        m_p += 3;
    }
    Json root;
    std::vector<Json*> open;       // the containers being filled, innermost last
    Json* member = nullptr;        // the object member whose key was just read

    // Where the next value goes; answers the stored value.
    auto place = [&](Json&& v) -> Json& {
        if (open.empty()) {
            root = std::move(v);
            return root;
        }
        Json& parent = *open.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return parent.back();
        }
        *member = std::move(v);
        return *member;
    };
    // Reads a key and its colon into `member`.
    auto key = [&]() -> bool {
        skip_space();
        if (!take('"')) return false;
        std::string name;
        if (!string(name)) return false;
        skip_space();
        if (!take(':')) return false;
        member = &add_member(open.back()->get_ref<Json::object_t&>(), std::move(name));
        return true;
    };

    for (;;) {
        // A value.
        skip_space();
        if (m_p >= m_end) return std::nullopt;
        unsigned char c = *m_p;
        bool opened = false;
        if ((c == '{' || c == '[') && open.size() >= kMaxJsonDepth) return std::nullopt;
        if (c == '{') {
            ++m_p;
            Json& obj = place(Json::object());
            skip_space();
            if (!take('}')) {
                open.push_back(&obj);
                if (!key()) return std::nullopt;
                opened = true;
            }
        } else if (c == '[') {
            ++m_p;
            Json& arr = place(Json::array());
            skip_space();
            if (!take(']')) {
                open.push_back(&arr);
                opened = true;
            }
        } else if (c == '"') {
            ++m_p;
            std::string s;
            if (!string(s)) return std::nullopt;
            place(Json(std::move(s)));
        } else if (c == 't') {
            if (!literal("true", 4)) return std::nullopt;
            place(Json(true));
        } else if (c == 'f') {
            if (!literal("false", 5)) return std::nullopt;
            place(Json(false));
        } else if (c == 'n') {
            if (!literal("null", 4)) return std::nullopt;
            place(Json(nullptr));
        } else if (c == '-' || is_digit(c)) {
            Json n;
            if (!number(n)) return std::nullopt;
            place(std::move(n));
        } else {
            return std::nullopt;
        }
        if (opened) continue;

        // After a value: close containers until one wants another value.
        for (;;) {
            skip_space();
            if (open.empty()) {
                // The library takes a NUL byte outside a string as the end of
                // the text, ignoring what follows it.
                if (m_p != m_end && *m_p != 0) return std::nullopt;
                return root;
            }
            bool in_array = open.back()->is_array();
            if (take(',')) {
                if (!in_array && !key()) return std::nullopt;
                break;
            }
            if (take(in_array ? ']' : '}')) {
                open.pop_back();
                continue;
            }
            return std::nullopt;
        }
    }
}

}  // namespace

std::optional<Json> read_json(std::string_view text) { return Reader(text).read(); }

}  // namespace webshell::internal
