#pragma once
// In-place update: the page hands the shell a new installer in base64 pieces;
// the shell writes them to one file in "tavro-update" under the system's
// temporary directory and, on request, starts the finished installer and
// asks the application to exit.
//
//   shell::UpdateSlot slot;
//   auto path = shell::update_begin(slot, "Setup.AppImage", 1 << 20);
//   auto received = shell::update_chunk(slot, base64_piece, [&](const shell::UpdateProgress& p) {
//       app.emit("tavro://update-progress", nlohmann::json::parse(shell::update_progress_json(p)));
//   });
//   auto started = shell::update_install(slot, [&app](int status) { app.exit(status); });
//
// The three operations run on the main thread; the slot's lock is still taken
// so that the slot can be shared with any thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/os/fs.h"

namespace shell {

// The one download in progress.
struct UpdateSlot {
    std::mutex mutex;
    // Set when a holder of the lock was left by an exception: the fields may
    // be half-updated, and every later operation answers "state poisoned".
    bool poisoned = false;
    std::optional<std::string> path;  // absent until the first begin
    uint64_t total = 0;               // announced size; 0 is unknown
    uint64_t received = 0;            // bytes appended since the last begin
    // The download folder as begin checked it (ours, private, not a link) and
    // the file's name in it: chunks and the install reach the file through
    // this folder, never again through the path.
    os::UniqueFd folder;
    std::string name;
};

// Holds an UpdateSlot's lock; when the scope is left by an exception, marks
// the slot poisoned.
class UpdateSlotLock {
public:
    explicit UpdateSlotLock(UpdateSlot& slot);
    ~UpdateSlotLock();
    UpdateSlotLock(const UpdateSlotLock&) = delete;
    UpdateSlotLock& operator=(const UpdateSlotLock&) = delete;

    // True when an earlier holder left the slot poisoned.
    bool poisoned() const { return m_slot.poisoned; }

private:
    UpdateSlot& m_slot;
    std::lock_guard<std::mutex> m_guard;
    int m_exceptions;
};

// Payload of the "tavro://update-progress" event.
struct UpdateProgress {
    uint64_t received = 0;
    uint64_t total = 0;
    int32_t percent = -1;
};

// Compact JSON: {"received":N,"total":N,"percent":N}.
std::string update_progress_json(const UpdateProgress& progress);

// Standard-alphabet base64. Tab, line feed, carriage return and blank are
// skipped; the first "=" ends the input; any other byte outside the alphabet
// makes the whole piece bad (none). Left-over bits are dropped.
std::optional<std::string> decode_update_base64(std::string_view data);

// received / total as a whole percentage, rounded half away from zero and
// capped at 100; -1 when total is 0.
int32_t percent(uint64_t received, uint64_t total);

// The installer's file name from a page-given name: its last path component
// with only [0-9A-Za-z._-] kept and outer dots removed, 1 to 128 bytes, ending
// in .exe, .msi, .appimage or .deb (any letter case).
// Errors: "bad installer name", "unsupported installer kind".
base::Result<std::string> clean_installer_name(std::string_view filename);

// Starts a new download: creates (or truncates) the file in the download
// folder and resets the slot. Answers the file's path.
base::Result<std::string> update_begin(UpdateSlot& slot, std::string_view filename, uint64_t total);

// Appends one base64 piece to the download, then reports progress through
// `emit_progress` (outside the lock). Answers the bytes received so far.
base::Result<uint64_t> update_chunk(UpdateSlot& slot, std::string_view data,
                                    const std::function<void(const UpdateProgress&)>& emit_progress);

// Checks the finished download, starts the installer without waiting for it,
// and calls `exit_app(0)` from a thread of its own 0.9 s later. Answers the
// installer's path.
base::Result<std::string> update_install(UpdateSlot& slot, std::function<void(int status)> exit_app);

// The body of the exit thread: sleeps 0.9 s, then calls exit_app(0).
void exit_after_install(const std::function<void(int status)>& exit_app);

}  // namespace shell
