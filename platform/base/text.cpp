#include "platform/base/text.h"

#include <glib.h>

namespace base {

bool is_valid_utf8(std::string_view s) {
    return g_utf8_validate_len(s.data(), s.size(), nullptr);
}

bool is_unicode_white_space(char32_t c) {
    // The White_Space property of the Unicode Character Database.
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return false;
    }
}

char32_t next_code_point(std::string_view s, size_t& pos) {
    auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int len = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
    if (len == 0 || pos + len > s.size() || !is_valid_utf8(s.substr(pos, len))) {
        ++pos;
        return 0xFFFD;
    }
    char32_t c = b0 & (0xFF >> (len + 1));
    for (int i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
    pos += len;
    return c;
}

namespace {

// Byte length of the valid scalar value at `pos`, or 0 when the bytes there
// are not one.
size_t valid_length_at(std::string_view s, size_t pos) {
    size_t p = pos;
    char32_t c = next_code_point(s, p);
    if (c == 0xFFFD && (p - pos != 3 || s.compare(pos, 3, "\xEF\xBF\xBD") != 0)) return 0;
    return p - pos;
}

}  // namespace

std::string trim_text(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        size_t p = begin;
        size_t n = valid_length_at(s, p);
        if (n == 0) break;
        char32_t c = next_code_point(s, p);
        if (!is_unicode_white_space(c)) break;
        begin = p;
    }
    size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last sequence.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        size_t p = start;
        if (valid_length_at(s, p) != end - start) break;
        char32_t c = next_code_point(s, p);
        if (!is_unicode_white_space(c)) break;
        end = start;
    }
    return std::string(s.substr(begin, end - begin));
}

bool is_blank(std::string_view s) { return trim_text(s).empty(); }

namespace {

void append_utf8(std::string& out, char32_t c) {
    char buf[6];
    gint n = g_unichar_to_utf8(static_cast<gunichar>(c), buf);
    out.append(buf, static_cast<size_t>(n));
}

// Cased and Case_Ignorable of the Unicode standard (its section 3.13), as far
// as the character database that GLib carries tells them.
bool is_cased(char32_t c) {
    auto u = static_cast<gunichar>(c);
    return g_unichar_isupper(u) || g_unichar_islower(u) || g_unichar_istitle(u);
}

bool is_case_ignorable(char32_t c) {
    switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_FORMAT:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_MODIFIER_SYMBOL:
        return true;
    default:
        break;
    }
    // Word_Break MidLetter, MidNumLet and Single_Quote.
    switch (c) {
    case 0x27: case 0x2E: case 0x3A: case 0xB7: case 0x387: case 0x55F: case 0x5F4:
    case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52:
    case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
        return true;
    default:
        return false;
    }
}

// Final_Sigma: a cased letter comes before the sigma and none after it,
// case-ignorable characters between them not counted.
bool is_final_sigma(const std::u32string& text, size_t at) {
    size_t i = at;
    bool cased_before = false;
    while (i > 0) {
        char32_t c = text[--i];
        if (is_case_ignorable(c)) continue;
        cased_before = is_cased(c);
        break;
    }
    if (!cased_before) return false;
    for (size_t j = at + 1; j < text.size(); ++j) {
        if (is_case_ignorable(text[j])) continue;
        return !is_cased(text[j]);
    }
    return true;
}

}  // namespace

std::string lowercase_text(std::string_view s) {
    if (!is_valid_utf8(s)) return std::string(s);
    // The language-independent mapping, whatever the locale: GLib's own
    // lower-casing follows LC_CTYPE and would give Turkish or Lithuanian
    // results ("I" as a dotless i) under those locales.
    std::u32string text;
    for (size_t pos = 0; pos < s.size();) text += next_code_point(s, pos);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c == 0x130) {
            out += "i\xCC\x87";  // the one unconditional special case: i and a combining dot above
        } else if (c == 0x3A3) {
            append_utf8(out, is_final_sigma(text, i) ? 0x3C2 : 0x3C3);
        } else {
            append_utf8(out, g_unichar_tolower(static_cast<gunichar>(c)));
        }
    }
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string first_code_points(std::string_view s, size_t n) {
    size_t pos = 0;
    for (size_t i = 0; i < n && pos < s.size(); ++i) next_code_point(s, pos);
    return std::string(s.substr(0, pos));
}

std::string to_valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    while (pos < s.size()) {
        size_t n = valid_length_at(s, pos);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++pos;
        } else {
            out.append(s.substr(pos, n));
            pos += n;
        }
    }
    return out;
}

}  // namespace base
