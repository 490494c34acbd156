#pragma once
// Environment variables.

#include <optional>
#include <string>

namespace base {

// The value of a variable, or none when it is unset or not valid UTF-8.
std::optional<std::string> read_env_var(const char* name);

// Whether a variable is set at all, whatever its value.
bool env_is_set(const char* name);

// Sets a variable for this process and every process it starts later.
void set_env_var(const char* name, const char* value);

// The system's temporary directory: TMPDIR when set and not empty, else "/tmp".
std::string temp_dir();

}  // namespace base
