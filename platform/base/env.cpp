/*
 * Wraps the C library's process environment calls, handing out copies so later changes leave
 * earlier results intact.
 */
#include "platform/base/env.h"

#include <cstdlib>

#include "platform/base/text.h"

namespace base {

std::optional<std::string> read_env_var(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string s(v);
    if (!is_valid_utf8(s)) return std::nullopt;
    return s;
}

bool env_is_set(const char* name) { return std::getenv(name) != nullptr; }

// The 1 makes setenv replace a value that is already there.
void set_env_var(const char* name, const char* value) { ::setenv(name, value, 1); }

std::string temp_dir() {
    const char* v = std::getenv("TMPDIR");
    if (v && *v) return v;
    return "/tmp";
}

}  // namespace base
