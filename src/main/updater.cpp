#include "src/main/updater.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/base/env.h"
#include "platform/base/text.h"
#include "platform/os/error.h"
#include "platform/os/fs.h"
#include "platform/os/process.h"

namespace shell {

namespace {

constexpr const char kDownloadFolder[] = "tavro-update";
constexpr size_t kMaxInstallerName = 128;
constexpr std::array<std::string_view, 4> kInstallerKinds{".exe", ".msi", ".appimage", ".deb"};

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Decoding table: 0..63 for the alphabet, or one of these markers.
constexpr int8_t kSkip = -1;  // white space between characters
constexpr int8_t kEnd = -2;   // "=": the rest is not read
constexpr int8_t kBad = -3;

constexpr std::array<int8_t, 256> make_base64_table() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = kBad;
    for (int i = 0; i < 26; ++i) {
        t['A' + i] = static_cast<int8_t>(i);
        t['a' + i] = static_cast<int8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<int8_t>(52 + i);
    t['+'] = 62;
    t['/'] = 63;
    t['\t'] = t['\n'] = t['\r'] = t[' '] = kSkip;
    t['='] = kEnd;
    return t;
}

constexpr std::array<int8_t, 256> kBase64 = make_base64_table();

// The same table with each value already moved to its place in a group of
// four characters (24 bits); a byte outside the alphabet sets bit 24, so one
// test of the four OR-ed together finds any of them.
constexpr uint32_t kNotAlphabet = 1u << 24;

constexpr std::array<uint32_t, 256> make_group_table(int shift) {
    std::array<uint32_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        int8_t v = kBase64[static_cast<size_t>(c)];
        t[static_cast<size_t>(c)] = v < 0 ? kNotAlphabet : static_cast<uint32_t>(v) << shift;
    }
    return t;
}

constexpr std::array<uint32_t, 256> kGroup0 = make_group_table(18);
constexpr std::array<uint32_t, 256> kGroup1 = make_group_table(12);
constexpr std::array<uint32_t, 256> kGroup2 = make_group_table(6);
constexpr std::array<uint32_t, 256> kGroup3 = make_group_table(0);

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "the base64 decoder stores groups as little- or big-endian words");

// The 24 bits of a group, as three bytes at `o` (and one spare byte after
// them), most significant first: one 4-byte store whose bytes in memory are
// the group's bytes in order on either byte order.
inline void store_group(char* o, uint32_t v) {
    uint32_t word = v << 8;
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
    std::memcpy(o, &word, 4);
}

// "tavro-update" in the system's temporary directory.
std::string download_folder_path() {
    std::string dir = base::temp_dir();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir != "/") dir += '/';
    dir += kDownloadFolder;
    return dir;
}

// Opens the download file `name` in `folder` without following a link and
// without blocking on a FIFO, and checks that it is a regular file of ours;
// nobody else can then have planted it or have it changed under us.
base::Result<os::UniqueFd> open_download_file(int folder, const std::string& name, int flags) {
    os::UniqueFd fd(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
    if (!fd.valid()) return os::errno_error(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os::errno_error(errno);
    if (!S_ISREG(st.st_mode)) return os::errno_error(EINVAL);
    if (st.st_uid != ::geteuid()) return os::errno_error(EPERM);
    return fd;
}

}  // namespace

UpdateSlotLock::UpdateSlotLock(UpdateSlot& slot)
    : m_slot(slot), m_guard(slot.mutex), m_exceptions(std::uncaught_exceptions()) {}

UpdateSlotLock::~UpdateSlotLock() {
    // Still under the lock here: members are destroyed after this body.
    if (std::uncaught_exceptions() > m_exceptions) m_slot.poisoned = true;
}

std::string update_progress_json(const UpdateProgress& p) {
    std::string out = "{\"received\":";
    out += std::to_string(p.received);
    out += ",\"total\":";
    out += std::to_string(p.total);
    out += ",\"percent\":";
    out += std::to_string(p.percent);
    out += '}';
    return out;
}

std::optional<std::string> decode_update_base64(std::string_view data) {
    std::string out;
    // Three bytes per group, plus room for the tail and for the spare byte
    // that store_group writes past a group.
    out.resize(data.size() / 4 * 3 + 4);
    auto* in = reinterpret_cast<const unsigned char*>(data.data());
    const size_t n = data.size();
    char* o = out.data();
    size_t i = 0;
    uint32_t acc = 0;
    int bits = 0;
    for (;;) {
        // Fast path: whole groups of four alphabet characters, no carry.
        if (bits == 0) {
            while (i + 8 <= n) {
                uint32_t v = kGroup0[in[i]] | kGroup1[in[i + 1]] | kGroup2[in[i + 2]] | kGroup3[in[i + 3]];
                uint32_t w = kGroup0[in[i + 4]] | kGroup1[in[i + 5]] | kGroup2[in[i + 6]] | kGroup3[in[i + 7]];
                if ((v | w) & kNotAlphabet) break;
                store_group(o, v);
                store_group(o + 3, w);
                o += 6;
                i += 8;
            }
            while (i + 4 <= n) {
                uint32_t v = kGroup0[in[i]] | kGroup1[in[i + 1]] | kGroup2[in[i + 2]] | kGroup3[in[i + 3]];
                if (v & kNotAlphabet) break;
                store_group(o, v);
                o += 3;
                i += 4;
            }
        }
        if (i >= n) break;
        // One character at a time: white space, "=", a bad byte, or the tail.
        int8_t v = kBase64[in[i++]];
        if (v >= 0) {
            acc = (acc << 6) | uint32_t(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                *o++ = static_cast<char>(acc >> bits);
                acc &= (1u << bits) - 1;
            }
        } else if (v == kSkip) {
            continue;
        } else if (v == kEnd) {
            break;
        } else {
            return std::nullopt;
        }
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

int32_t percent(uint64_t received, uint64_t total) {
    if (total == 0) return -1;
    double value = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
    if (value > 100.0) value = 100.0;
    return static_cast<int32_t>(value);
}

base::Result<std::string> clean_installer_name(std::string_view filename) {
    size_t slash = filename.find_last_of("/\\");
    std::string_view last = slash == std::string_view::npos ? filename : filename.substr(slash + 1);

    std::string name;
    name.reserve(last.size());
    for (char ch : last) {
        bool keep = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                    ch == '.' || ch == '-' || ch == '_';
        if (keep) name += ch;
    }
    size_t first = name.find_first_not_of('.');
    if (first == std::string::npos) {
        name.clear();
    } else {
        name = name.substr(first, name.find_last_not_of('.') - first + 1);
    }
    if (name.empty() || name.size() > kMaxInstallerName) return base::Error{"bad installer name"};

    std::string lower = base::ascii_lower(name);
    for (auto kind : kInstallerKinds) {
        if (ends_with(lower, kind)) return name;
    }
    return base::Error{"unsupported installer kind"};
}

base::Result<std::string> update_begin(UpdateSlot& slot, std::string_view filename, uint64_t total) {
    auto name = clean_installer_name(filename);
    if (!name) return name.error();

    const std::string dir = download_folder_path();
    auto folder = os::make_private_dir(dir);
    if (!folder) return folder.error();

    // Checked before it is emptied: a file that somebody else planted at the
    // name is refused and left as it was.
    auto file = open_download_file(folder->get(), *name, O_WRONLY | O_CREAT);
    if (!file) return file.error();
    if (::ftruncate(file->get(), 0) != 0) return os::errno_error(errno);

    std::string path = os::join_path(dir, *name);
    {
        UpdateSlotLock lock(slot);
        if (lock.poisoned()) return base::Error{"state poisoned"};
        slot.path = path;
        slot.total = total;
        slot.received = 0;
        slot.folder = std::move(*folder);
        slot.name = std::move(*name);
    }
    return base::to_valid_utf8(path);
}

base::Result<uint64_t> update_chunk(UpdateSlot& slot, std::string_view data,
                                    const std::function<void(const UpdateProgress&)>& emit_progress) {
    auto bytes = decode_update_base64(data);
    if (!bytes) return base::Error{"bad base64"};

    UpdateProgress progress;
    {
        UpdateSlotLock lock(slot);
        if (lock.poisoned()) return base::Error{"state poisoned"};
        if (!slot.path) return base::Error{"no download in progress"};

        // The same checks as begin, through the folder that begin checked;
        // the file is not created again when it has gone.
        auto file = open_download_file(slot.folder.get(), slot.name, O_WRONLY | O_APPEND);
        if (!file) return file.error();
        const int fd = file->get();
        struct stat st {};
        if (::fstat(fd, &st) != 0) return os::errno_error(errno);
        const off_t old_size = st.st_size;

        size_t done = 0;
        while (done < bytes->size()) {
            ssize_t w = ::write(fd, bytes->data() + done, bytes->size() - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                int err = errno;
                // A piece is all or nothing: the file keeps agreeing with
                // `received`, so a retry of the same piece is sound.
                if (done > 0) (void)::ftruncate(fd, old_size);
                return os::errno_error(err);
            }
            done += static_cast<size_t>(w);
        }
        slot.received += bytes->size();
        progress.received = slot.received;
        progress.total = slot.total;
    }
    progress.percent = percent(progress.received, progress.total);
    if (emit_progress) emit_progress(progress);
    return progress.received;
}

void exit_after_install(const std::function<void(int status)>& exit_app) {
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    if (exit_app) exit_app(0);
}

namespace {

// True when `path` names the file open at `fd` now.
bool path_names_file(const std::string& path, int fd) {
    struct stat by_path {};
    struct stat by_fd {};
    return ::stat(path.c_str(), &by_path) == 0 && ::fstat(fd, &by_fd) == 0 && by_path.st_dev == by_fd.st_dev &&
           by_path.st_ino == by_fd.st_ino;
}

}  // namespace

base::Result<std::string> update_install(UpdateSlot& slot, std::function<void(int status)> exit_app) {
    std::string path;
    uint64_t total = 0;
    uint64_t received = 0;
    base::Result<os::UniqueFd> file = base::Error{"incomplete download"};
    {
        UpdateSlotLock lock(slot);
        if (lock.poisoned()) return base::Error{"state poisoned"};
        if (!slot.path) return base::Error{"no download in progress"};
        path = *slot.path;
        total = slot.total;
        received = slot.received;
        // Read-only: a file still open for writing could not be started.
        file = open_download_file(slot.folder.get(), slot.name, O_RDONLY);
    }

    // What is checked here is what is started: the file open at this
    // descriptor, which must still be the one at the answered path.
    struct stat st {};
    if (!file || ::fstat(file->get(), &st) != 0 || st.st_size == 0 || static_cast<uint64_t>(st.st_size) != received ||
        !path_names_file(path, file->get()))
        return base::Error{"incomplete download"};
    if (total != 0 && total != received) return base::Error{"size mismatch"};

    size_t slash = path.find_last_of('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string kind = base::ascii_lower(base::to_valid_utf8(last));

    base::Result<void> started = base::success();
    if (ends_with(kind, ".exe") || ends_with(kind, ".msi")) {
        started = os::spawn_detached_file(file->get(), path, {"/S", "/UPDATE", "/R"}, os::Output::Discard);
    } else if (ends_with(kind, ".appimage")) {
        (void)::fchmod(file->get(), 0755);
        started = os::spawn_detached_file(file->get(), path, {}, os::Output::Discard);
    } else {
        started = os::spawn_detached("xdg-open", {path}, os::Output::Discard);
    }
    if (!started) return base::Error{"Failed to start installer: " + started.error().message};

    try {
        std::thread(exit_after_install, exit_app).detach();
    } catch (const std::system_error&) {
        // The installer is already running; without a thread to wait, ask
        // for the exit at once.
        if (exit_app) exit_app(0);
    }
    return base::to_valid_utf8(path);
}

}  // namespace shell
