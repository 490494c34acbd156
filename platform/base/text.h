#pragma once
// Text helpers by the Unicode rules, over UTF-8 strings.

#include <optional>
#include <string>
#include <string_view>

namespace base {

// True when `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// Removes leading and trailing Unicode White_Space characters. Invalid UTF-8
// bytes are not white space and stay.
std::string trim_text(std::string_view s);

// True when `s` is empty or only Unicode white space.
bool is_blank(std::string_view s);

// Full Unicode lower-case mapping of a UTF-8 text without the special cases of
// any language or locale (invalid input is returned unchanged).
std::string lowercase_text(std::string_view s);

// Lower-cases ASCII A-Z only.
std::string ascii_lower(std::string_view s);

// Decodes one scalar value at `pos` and advances it; invalid bytes yield U+FFFD
// and advance by one byte.
char32_t next_code_point(std::string_view s, size_t& pos);

// The first `n` Unicode scalar values of a UTF-8 text.
std::string first_code_points(std::string_view s, size_t n);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string to_valid_utf8(std::string_view s);

bool is_unicode_white_space(char32_t c);

}  // namespace base
