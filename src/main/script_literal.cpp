#include "src/main/script_literal.h"

#include <cstdio>

#include <glib.h>

#include "platform/base/text.h"

namespace shell {

namespace {

// Printable in the sense of a debugging escape: not a control, format,
// surrogate, private-use or unassigned code point, and not a separator other
// than the ASCII space (line and paragraph separators, no-break and other
// wide spaces are escaped so that they stay visible).
bool is_printable(char32_t c) {
    switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
        return false;
    case G_UNICODE_SPACE_SEPARATOR:
        return c == U' ';
    default:
        return true;
    }
}

// Combining marks attach to the character before them; written bare at the
// start of the literal they would merge with the opening quote.
bool extends_grapheme(char32_t c) { return g_unichar_ismark(static_cast<gunichar>(c)); }

void append_utf8(std::string& out, char32_t c) {
    char buf[6];
    int n = g_unichar_to_utf8(static_cast<gunichar>(c), buf);
    out.append(buf, static_cast<size_t>(n));
}

}  // namespace

std::string script_string_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = base::next_code_point(text, pos);
        switch (c) {
        case U'\t': out += "\\t"; continue;
        case U'\r': out += "\\r"; continue;
        case U'\n': out += "\\n"; continue;
        case U'\\': out += "\\\\"; continue;
        case U'"': out += "\\\""; continue;
        case U'\0': {
            bool digit_follows = pos < text.size() && text[pos] >= '0' && text[pos] <= '9';
            out += digit_follows ? "\\u{0}" : "\\0";
            continue;
        }
        default: break;
        }
        if (!is_printable(c) || extends_grapheme(c)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out += buf;
        } else {
            append_utf8(out, c);
        }
    }
    out += '"';
    return out;
}

}  // namespace shell
