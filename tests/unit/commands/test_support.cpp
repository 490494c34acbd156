/*
 * Implements the helpers the command tests share: scoped folders and environment values,
 * whole-file reads and writes, a program that logs its arguments, and polling.
 * write_recording_program and read_runs agree on one log format, so a change to either needs the
 * other changed too.
 */
#include "test_support.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testing_support {

TempDir::TempDir() {
    // mkdtemp fills in the X's in place, so it needs this writable copy. The parent follows TMPDIR
    // as it is now, so a folder made under an override of TMPDIR lies inside that override.
    std::string tmpl = (std::filesystem::temp_directory_path() / "mc-commands-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Folders made read-only by a test still go.
    for (auto& e : std::filesystem::recursive_directory_iterator(
             m_path, std::filesystem::directory_options::skip_permission_denied, ec)) {
        // chmod follows links, so links are left out; otherwise the mode of something outside the
        // folder could change.
        if (e.is_directory(ec) && !e.is_symlink(ec)) ::chmod(e.path().c_str(), 0700);
    }
    std::filesystem::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    // Copied at once, since the setenv below may invalidate the pointer from getenv.
    if (const char* old = getenv(name)) m_old = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (m_old) setenv(m_name.c_str(), m_old->c_str(), 1);
    else unsetenv(m_name.c_str());
}

void write_file(const std::string& path, const std::string& bytes, int mode) {
    {
        // The inner scope closes the stream, so the bytes are written out before the mode is set.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_recording_program(const std::string& dir, const std::string& name, const std::string& log) {
    std::string script = "#!/bin/sh\n"
                         "for a in \"$@\"; do printf '%s\\0' \"$a\"; done >> '" + log + "'\n"
                         "printf '\\n' >> '" + log + "'\n";
    write_file(dir + "/" + name, script, 0755);
}

std::vector<std::vector<std::string>> read_runs(const std::string& log) {
    std::vector<std::vector<std::string>> runs;
    auto text = read_file(log);
    if (!text) return runs;
    std::vector<std::string> current;
    std::string arg;
    // A line feed ends a record only where no argument has begun, so "  hi\n" survives whole; an
    // argument must not start with one. A record still being written is not returned.
    for (char c : *text) {
        if (c == '\0') {
            current.push_back(arg);
            arg.clear();
        } else if (c == '\n' && arg.empty()) {
            runs.push_back(current);
            current.clear();
        } else {
            arg += c;
        }
    }
    return runs;
}

// The condition is tested before the clock, so even a limit of zero tests it once.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace testing_support
