#pragma once
// A text written as a double-quoted JavaScript string literal, for the lines
// that the shell puts in front of its page scripts.
//
//   shell::script_string_literal("a\"b\tc");   // "\"a\\\"b\\tc\""

#include <string>
#include <string_view>

namespace shell {

// Double quote, each character of `text`, double quote. Tab, carriage return
// and line feed become \t, \r, \n; backslash and double quote are escaped with
// a backslash; NUL becomes \0 (or \u{0} when a digit follows, so that the
// pair is never read as an octal escape); a character that is not printable or
// that extends a grapheme (a combining mark) becomes \u{hex}, lower-case hex
// without leading zeros; every other character, non-ASCII ones included, is
// written as itself. Invalid UTF-8 bytes are written as U+FFFD.
std::string script_string_literal(std::string_view text);

}  // namespace shell
