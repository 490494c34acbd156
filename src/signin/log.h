#pragma once
// The sign-in's log lines: "[tavro-signin] " + text, one line on standard error.

#include <string_view>

namespace shell {

// Written with one call and flushed, so that lines of several threads (and of
// several shells sharing a terminal) do not interleave within a line.
void signin_log(std::string_view text);

}  // namespace shell
