#pragma once
// Helpers of the command tests: private temporary folders, environment
// overrides, fake programs on PATH and bounded waits.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A fresh folder, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Sets (or unsets, with none) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

void write_file(const std::string& path, const std::string& bytes, int mode = 0644);
std::optional<std::string> read_file(const std::string& path);

// A shell script at `dir/name` that appends one record per run to `log`:
// each argument followed by a NUL byte, then a line feed.
void write_recording_program(const std::string& dir, const std::string& name, const std::string& log);

// The records of such a log, each the list of arguments of one run.
std::vector<std::vector<std::string>> read_runs(const std::string& log);

// Polls `done` until it holds or `limit` has passed; answers whether it held.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

}  // namespace testing_support
