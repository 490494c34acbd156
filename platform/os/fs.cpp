/*
 * Wraps POSIX calls so that a failure comes back as the system's text for errno, and descriptors
 * are held in an owner that closes them on early returns. A private directory is opened first and
 * then checked through its descriptor; that descriptor is what the file helpers take as `dir_fd`,
 * so their names resolve inside the directory that was checked, even if its path is later renamed.
 */
#include "platform/os/fs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace os {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // `release` leaves `other` at -1, so its destructor closes nothing; `reset` then closes the
    // descriptor held here before taking the new one.
    if (this != &other) reset(other.release());
    return *this;
}

void UniqueFd::reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

namespace {

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

base::Result<void> create_directories(const std::string& path) {
    if (path.empty()) return errno_error(ENOENT);
    if (is_directory(path)) return base::success();
    // Create each missing component from the top down.
    std::string::size_type pos = 0;
    while (true) {
        // Searching from `pos + 1` skips a leading slash: "/a/b" gives "/a", then "/a/b" when no
        // slash is left and `pos` becomes npos.
        pos = path.find('/', pos + 1);
        std::string part = path.substr(0, pos);
        if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0) {
            int err = errno;
            // EEXIST is fine for a directory, including one another process made meanwhile; any
            // other kind of file there is reported as ENOTDIR.
            if (err != EEXIST || !is_directory(part)) {
                if (err == EEXIST) err = ENOTDIR;
                return errno_error(err);
            }
        }
        if (pos == std::string::npos) break;
    }
    return base::success();
}

base::Result<UniqueFd> open_private_dir(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        int err = errno;
        // O_NOFOLLOW on a symbolic link gives ELOOP (or ENOTDIR with O_DIRECTORY).
        struct stat lst {};
        // Only the choice of error text depends on this second look at the path; the open has
        // already failed.
        if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) err = ELOOP;
        return errno_error(err);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return errno_error(errno);
    if (!S_ISDIR(st.st_mode)) return errno_error(ENOTDIR);
    if (st.st_uid != ::geteuid()) return errno_error(EPERM);
    return fd;
}

base::Result<UniqueFd> make_private_dir(const std::string& path) {
    std::string::size_type slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        if (auto made = create_directories(path.substr(0, slash)); !made) return made.error();
    }
    // An existing entry passes here because open_private_dir then checks its type and owner.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno_error(errno);
    auto opened = open_private_dir(path);
    if (!opened) return opened.error();
    struct stat st {};
    if (::fstat(opened->get(), &st) != 0) return errno_error(errno);
    // The mode is changed through the descriptor, so it applies to the directory that was checked,
    // whatever the path names by now.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(opened->get(), 0700) != 0) return errno_error(errno);
    return opened;
}

base::Result<std::string> read_file_at(int dir_fd, const std::string& name) {
    // O_NONBLOCK: opening a named pipe planted at the name must not block; it
    // is refused below as not a regular file.
    UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return errno_error(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return errno_error(errno);
    if (!S_ISREG(st.st_mode)) return errno_error(EINVAL);
    std::string out;
    char buf[4096];
    while (true) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_error(errno);
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

static base::Result<void> write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_error(errno);
        }
        // A write may take only part of the content, so the loop goes on with the rest.
        content.remove_prefix(static_cast<size_t>(n));
    }
    return base::success();
}

base::Result<void> replace_file_at(int dir_fd, const std::string& name, std::string_view content) {
    // The process id separates processes and the counter separates calls within one, threads
    // included; O_EXCL makes a leftover file of the same name an error.
    static std::atomic<unsigned> counter{0};
    std::string tmp = "." + name + "." + std::to_string(::getpid()) + "." +
                      std::to_string(counter.fetch_add(1)) + ".tmp";
    UniqueFd fd(::openat(dir_fd, tmp.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) return errno_error(errno);
    auto written = write_all(fd.get(), content);
    // Closing before the rename lets an error reported by close keep the old file in place;
    // `release` stops the destructor from closing the number again.
    if (written && ::close(fd.release()) != 0) written = errno_error(errno);
    // rename() replaces `name` itself, also when `name` is a symbolic link.
    if (written && ::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0)
        written = errno_error(errno);
    if (!written) ::unlinkat(dir_fd, tmp.c_str(), 0);
    return written;
}

std::string join_path(std::string_view dir, std::string_view name) {
    std::string out(dir);
    // An empty `dir` also gets the slash, so "" and "x" give "/x".
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

}  // namespace os
