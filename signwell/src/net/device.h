#pragma once
// The per-user sign-in directory: the device lock that serialises changes of the
// shared record between all of the user's shells, and the sign-out marker whose
// growing stamp tells every running shell that the user signed out.
//
//   auto lock = signwell::acquire_device_lock(signwell::signin_dir(), std::chrono::seconds(3));
//   if (!lock) return busy;
//   ...                      // read, change, write the record
//   // the lock file is removed when `lock` goes out of scope
//
// The lock and the marker are only used in a directory that is not a symbolic
// link and belongs to the current user: the directory may lie in the shared
// temporary directory, where another user could have made it first.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/fs.h"
#include "signwell/src/net/outcome.h"

namespace signwell {

inline constexpr const char kLockFileName[] = "device.lock";
inline constexpr const char kMarkerFileName[] = "signed-out-at";

// A lock file older than this is taken as abandoned.
inline constexpr std::chrono::seconds kLockStaleAfter{20};
// How often a holder brings its lock file's modification time to now, so that
// a lock held for longer than the stale age is never taken for an abandoned one.
inline constexpr std::chrono::seconds kLockRefreshEvery{5};
// The pause between two attempts while the lock is held elsewhere.
inline constexpr std::chrono::milliseconds kLockRetryPause{40};

// Wall clock in milliseconds since the UNIX epoch; 0 before the epoch.
int64_t now_ms();

// The sign-in directory: TAVRO_SIGNIN_DIR when set and not empty; otherwise
// XDG_RUNTIME_DIR (else the temporary directory) joined with
// "tavro-signin-" and 8 hex digits of a hash of HOME. Not created here.
std::string signin_dir();

// The 32-bit hash of HOME used in the directory name (the low 32 bits of FNV-1a 64).
uint32_t home_hash(std::string_view home);

struct LockError {
    enum class Kind { Busy, Io };
    Kind kind;
    std::string text;  // the system's error text for Io
};

// The held device lock. While it is held, a helper thread brings the lock
// file's modification time to now every 5 s, so that readers judging its age
// see a live holder however long it works. On release or destruction the file
// is removed, but only when it is still the one this guard created.
class DeviceLock {
public:
    struct Holder;  // the open lock file, its identity and the refresh thread

    DeviceLock(std::string path, std::unique_ptr<Holder> holder);
    DeviceLock(DeviceLock&& other) noexcept;
    DeviceLock& operator=(DeviceLock&& other) noexcept;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
    ~DeviceLock();

    // Stops refreshing and removes the lock file once; later calls do nothing.
    void release();

    const std::string& path() const { return m_path; }
    bool held() const { return m_holder != nullptr; }

private:
    std::string m_path;
    std::unique_ptr<Holder> m_holder;  // none once released or moved from
};

// Creates the directory (and its parents) when missing, restricts it to its
// owner, and takes the lock, retrying every 40 ms for up to `wait`. A lock file
// more than 20 s old is removed and taken at once. Each look at the lock file
// and the removal or creation that follows it (and each release) is made under
// an exclusive flock on the directory, so that of several processes finding the
// same abandoned lock only one takes it over.
Outcome<DeviceLock, LockError> acquire_device_lock(const std::string& dir, std::chrono::milliseconds wait);

// Whether a lock file modified at `mtime_ns` is abandoned at wall time `now_ns`
// (both nanoseconds since the epoch): strictly more than 20 s old.
bool lock_is_stale(int64_t mtime_ns, int64_t now_ns);

// The marker's stamp, or 0 when it is missing, unreadable or malformed.
int64_t read_signed_out_at(const std::string& dir);

// The marker file's text as a stamp: white space trimmed, then an optional sign
// and decimal digits within the signed 64-bit range; anything else is 0.
int64_t parse_signed_out_at(std::string_view text);

// A callback handed the new stamp before the marker file holds it.
using StampHook = std::function<void(int64_t stamp)>;

// Advances the marker to max(now_ms(), old + 1) and returns the stamp written.
// Creates the directory when missing. `before_write`, when given, is called
// with the new stamp before the file is replaced: a process can take its own
// stamp as seen before any reader of the marker can find it there.
base::Result<int64_t> advance_signed_out_at(const std::string& dir, const StampHook& before_write = {});

}  // namespace signwell
