#include "signwell/src/net/device.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/base/env.h"
#include "platform/base/text.h"
#include "platform/os/clock.h"

namespace signwell {

int64_t now_ms() {
    struct timespec ts {};
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

uint32_t home_hash(std::string_view home) {
    uint32_t h = 0x84222325u;
    for (char c : home) h = (h ^ static_cast<unsigned char>(c)) * 0x1b3u;
    return h;
}

std::string signin_dir() {
    if (const char* dir = std::getenv("TAVRO_SIGNIN_DIR"); dir && *dir) return dir;
    std::string base;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) base = run;
    else base = base::temp_dir();
    std::string home = base::read_env_var("HOME").value_or("");
    char name[32];
    std::snprintf(name, sizeof name, "tavro-signin-%08x", home_hash(home));
    return os::join_path(base, name);
}

namespace {

// An exclusive flock on the sign-in directory for one short step on the lock
// file: every process using this library looks at, removes and creates
// "device.lock" only while holding it, so no two of them act on one stale
// file. The step makes no blocking call, so waiting for the flock is brief.
class DirectoryGuard {
public:
    explicit DirectoryGuard(int dir_fd) : m_fd(dir_fd) {
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                m_error = errno;
                return;
            }
        }
        m_locked = true;
    }
    ~DirectoryGuard() {
        if (m_locked) ::flock(m_fd, LOCK_UN);
    }
    DirectoryGuard(const DirectoryGuard&) = delete;
    DirectoryGuard& operator=(const DirectoryGuard&) = delete;

    bool locked() const { return m_locked; }
    int error() const { return m_error; }

private:
    int m_fd;
    bool m_locked = false;
    int m_error = 0;
};

}  // namespace

// What the refresher thread of one held lock shares with its holder: the lock
// file's descriptor and the stop request. The thread owns a share of it, so a
// release only asks it to stop and never waits for it.
struct Refresh {
    os::UniqueFd file;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
};

struct DeviceLock::Holder {
    os::UniqueFd dir;   // the directory checked when the lock was taken
    dev_t dev = 0;
    ino_t ino = 0;
    std::shared_ptr<Refresh> refresh = std::make_shared<Refresh>();  // holds the lock file created here

    // Touches the file every kLockRefreshEvery until stopped, on a thread of
    // its own. After a release the file may be gone or replaced by a
    // successor's; touching this descriptor then changes nothing visible.
    void start_refreshing() {
        try {
            std::thread([r = refresh] {
                std::unique_lock<std::mutex> hold(r->mutex);
                while (!r->wake.wait_for(hold, kLockRefreshEvery, [&r] { return r->stopping; }))
                    ::futimens(r->file.get(), nullptr);
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the lock is still held, only not refreshed.
        }
    }

    void stop_refreshing() {
        {
            std::lock_guard<std::mutex> hold(refresh->mutex);
            refresh->stopping = true;
        }
        refresh->wake.notify_all();
    }

    // Whether "device.lock" in the directory is still the file created here.
    bool still_owns_name() const {
        struct stat st {};
        if (::fstatat(dir.get(), kLockFileName, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        return st.st_dev == dev && st.st_ino == ino;
    }
};

DeviceLock::DeviceLock(std::string path, std::unique_ptr<Holder> holder)
    : m_path(std::move(path)), m_holder(std::move(holder)) {}

DeviceLock::~DeviceLock() { release(); }

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : m_path(std::move(other.m_path)), m_holder(std::move(other.m_holder)) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
    if (this != &other) {
        release();
        m_path = std::move(other.m_path);
        m_holder = std::move(other.m_holder);
    }
    return *this;
}

void DeviceLock::release() {
    if (!m_holder) return;
    std::unique_ptr<Holder> holder = std::move(m_holder);
    holder->stop_refreshing();
    // A holder that lost its file to a successor (it was judged abandoned)
    // leaves the successor's file alone. The flock keeps the name from
    // changing between the check and the removal.
    DirectoryGuard guard(holder->dir.get());
    if (holder->still_owns_name()) ::unlinkat(holder->dir.get(), kLockFileName, 0);
}

bool lock_is_stale(int64_t mtime_ns, int64_t now_ns) {
    constexpr int64_t kStaleNs = std::chrono::nanoseconds(kLockStaleAfter).count();
    if (mtime_ns > now_ns) return false;  // in the future: age unknown
    return now_ns - mtime_ns > kStaleNs;
}

namespace {

LockError io_error(std::string text) { return LockError{LockError::Kind::Io, std::move(text)}; }

// True when the existing lock file is older than the staleness limit.
bool existing_lock_is_stale(int dir_fd) {
    struct stat st {};
    if (::fstatat(dir_fd, kLockFileName, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    auto now = os::wall_clock_ns();
    if (!now) return false;
    // A time that does not fit in 64-bit nanoseconds counts as unknown.
    constexpr int64_t kMaxSec = INT64_MAX / 1'000'000'000 - 1;
    if (st.st_mtim.tv_sec > kMaxSec || st.st_mtim.tv_sec < -kMaxSec) return false;
    int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return lock_is_stale(mtime, *now);
}

}  // namespace

Outcome<DeviceLock, LockError> acquire_device_lock(const std::string& dir, std::chrono::milliseconds wait) {
    if (auto made = os::create_directories(dir); !made) return io_error(made.error().message);
    auto opened = os::open_private_dir(dir);
    if (!opened) return io_error(opened.error().message);
    os::UniqueFd dir_fd = std::move(*opened);
    ::fchmod(dir_fd.get(), 0700);  // a failure here is not fatal

    const std::string path = os::join_path(dir, kLockFileName);
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        {
            DirectoryGuard guard(dir_fd.get());
            if (!guard.locked()) return io_error(os::errno_text(guard.error()));
            os::UniqueFd fd(::openat(dir_fd.get(), kLockFileName,
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (fd.valid()) {
                std::string pid = std::to_string(::getpid()) + "\n";
                [[maybe_unused]] ssize_t n = ::write(fd.get(), pid.data(), pid.size());
                auto holder = std::make_unique<DeviceLock::Holder>();
                struct stat st {};
                if (::fstat(fd.get(), &st) == 0) {
                    holder->dev = st.st_dev;
                    holder->ino = st.st_ino;
                }
                holder->dir = std::move(dir_fd);
                holder->refresh->file = std::move(fd);
                holder->start_refreshing();
                return DeviceLock(path, std::move(holder));
            }
            int err = errno;
            if (err != EEXIST) return io_error(os::errno_text(err));
            if (existing_lock_is_stale(dir_fd.get()) && ::unlinkat(dir_fd.get(), kLockFileName, 0) == 0)
                continue;  // abandoned: try again at once
        }
        if (std::chrono::steady_clock::now() - start >= wait)
            return LockError{LockError::Kind::Busy, {}};
        std::this_thread::sleep_for(kLockRetryPause);
    }
}

int64_t parse_signed_out_at(std::string_view raw) {
    if (!base::is_valid_utf8(raw)) return 0;
    std::string text = base::trim_text(raw);
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return 0;
    for (char c : s)
        if (c < '0' || c > '9') return 0;
    // Parse with the sign so that the smallest value is in range.
    std::string digits = negative ? "-" + std::string(s) : std::string(s);
    int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
    return value;
}

int64_t read_signed_out_at(const std::string& dir) {
    auto opened = os::open_private_dir(dir);
    if (!opened) return 0;
    auto text = os::read_file_at(opened->get(), kMarkerFileName);
    if (!text) return 0;
    return parse_signed_out_at(*text);
}

base::Result<int64_t> advance_signed_out_at(const std::string& dir, const StampHook& before_write) {
    if (auto made = os::create_directories(dir); !made) return made.error();
    auto opened = os::open_private_dir(dir);
    if (!opened) return opened.error();
    auto old_text = os::read_file_at(opened->get(), kMarkerFileName);
    int64_t old = old_text ? parse_signed_out_at(*old_text) : 0;
    int64_t stamp = now_ms();
    if (old != INT64_MAX && old + 1 > stamp) stamp = old + 1;
    if (old == INT64_MAX) stamp = INT64_MAX;
    if (before_write) before_write(stamp);
    auto written = os::replace_file_at(opened->get(), kMarkerFileName, std::to_string(stamp) + "\n");
    if (!written) return written.error();
    return stamp;
}

}  // namespace signwell
