#pragma once
// Small file-system helpers over POSIX calls, for the places where std::filesystem
// does not say enough (modes, owners, symbolic links, descriptor-relative access).
//
//   auto dir = os::open_private_dir("/run/user/1000/app");
//   if (!dir) return dir.error();
//   auto text = os::read_file_at(dir->get(), "state");

#include <string>
#include <string_view>
#include <utility>

#include "platform/base/result.h"
#include "platform/os/error.h"

namespace os {

// Owns one file descriptor and closes it when it goes out of scope.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// Creates `path` and its missing parents with mode 0777 before the umask; an
// existing directory is success. The error is the system's text.
base::Result<void> create_directories(const std::string& path);

// Opens `path` as a directory without following a symbolic link in its last
// component, and checks that it is owned by the effective user. A symbolic
// link, a non-directory or a directory of another user is an error, in the
// system's words ("Too many levels of symbolic links", "Not a directory",
// "Operation not permitted").
base::Result<UniqueFd> open_private_dir(const std::string& path);

// A folder for this user alone: creates `path` (missing parents with mode 0777
// before the umask, the folder itself 0700), opens it as open_private_dir does
// and sets its mode to 0700 when it has another.
base::Result<UniqueFd> make_private_dir(const std::string& path);

// Reads the whole regular file `name` inside the directory `dir_fd`, without
// following a symbolic link.
base::Result<std::string> read_file_at(int dir_fd, const std::string& name);

// Replaces the content of `name` inside `dir_fd` with `content` in one step: the
// text goes to a fresh temporary file that is then renamed over `name`, so a
// reader sees either the old or the new content. Mode 0666 before the umask.
base::Result<void> replace_file_at(int dir_fd, const std::string& name, std::string_view content);

// Joins a directory and a name with one "/".
std::string join_path(std::string_view dir, std::string_view name);

}  // namespace os
