/*
 * Drives an update from update_begin through update_chunk to update_install, on real files in a
 * temporary folder. Tables check the helpers for names, base64, percent and JSON first; the later
 * tests share a fixture with a new TMPDIR and slot per test. Begin makes the folder and an empty
 * file and records both path and total, a chunk decodes and appends, and install compares the file
 * with the slot before starting a program. Most cases disturb one of these steps and then check
 * the error text, the slot and the file together.
 */
#include "src/main/updater.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iostream>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/os/fs.h"
#include "test_support.h"

namespace {

using testing_support::read_file;
using testing_support::read_runs;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::wait_until;
using testing_support::write_file;
using testing_support::write_recording_program;

// The test's own encoder, so that the decoder is checked against separate code. Three bytes form
// 24 bits, read as four groups of six: "ABC" is 0x414243, the groups are 16, 20, 9 and 3, and the
// result is "QUJD". The casts to uint8_t keep bytes above 0x7F from being sign-extended into their
// neighbours.
std::string encode_base64(std::string_view bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
    }
    size_t rest = bytes.size() - i;
    // A single byte needs two characters and two pads: "A" gives the groups 16 and 16, hence
    // "QQ==". Two bytes need three characters and one pad.
    if (rest == 1) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

TEST(InstallerName, CleaningTable) {
    struct Row {
        std::string input;
        std::string expected;  // the cleaned name, or the error text
        bool ok;
    };
    // The rows show the cleaning order: keep what follows the last "/" or "\", drop characters
    // other than ASCII letters, digits, dot, dash and underscore, then strip dots at both ends.
    // Only then is the result judged. "...exe" shrinks to "exe", which has no extension left, so
    // its kind is refused; "...." shrinks to nothing, so its name is refused.
    const Row rows[] = {
        {"../../x.exe", "x.exe", true},
        {"C:\\Temp\\Setup.EXE", "Setup.EXE", true},
        {"my installer.AppImage", "myinstaller.AppImage", true},
        {"setup.exe.", "setup.exe", true},
        {"..hidden.msi..", "hidden.msi", true},
        {"pkg_1.2-3.deb", "pkg_1.2-3.deb", true},
        {"n\xC3\xA4me.deb", "nme.deb", true},          // non-ASCII letters dropped
        {"dir/sub\\..\\a.exe", "a.exe", true},
        {"...exe", "unsupported installer kind", false},
        {"setup.zip", "unsupported installer kind", false},
        {"setup.exe.txt", "unsupported installer kind", false},
        {"....", "bad installer name", false},
        {"", "bad installer name", false},
        {"x.exe/", "bad installer name", false},        // nothing after the last "/"
        {"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 !?*", "bad installer name", false},
        {std::string(124, 'a') + ".exe", std::string(124, 'a') + ".exe", true},  // 128 bytes
        {std::string(125, 'a') + ".exe", "bad installer name", false},         // 129 bytes
        {"  " + std::string(124, 'a') + ".exe  ", std::string(124, 'a') + ".exe", true},  // length after cleaning
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        auto r = shell::clean_installer_name(row.input);
        // Fatal, because the next line reads either the value or the error depending on row.ok.
        ASSERT_EQ(r.ok(), row.ok);
        EXPECT_EQ(row.ok ? *r : r.error().message, row.expected);
    }
}

TEST(UpdateBase64, DecodingTable) {
    struct Row {
        std::string input;
        std::optional<std::string> expected;
    };
    // An empty string is a successful decoding to no bytes, while nullopt is a refusal. Leftover
    // characters yield whole bytes only: two carry 12 bits and give one byte, three carry 18 and
    // give two, and a lone one carries 6 and gives none.
    const Row rows[] = {
        {"", std::string()},
        {"QQ==", std::string("A")},
        {"QQ", std::string("A")},               // 2 trailing characters: 1 byte
        {"QUI", std::string("AB")},             // 3: 2 bytes
        {"Q", std::string()},                   // a lone character: none
        {"QUJD", std::string("ABC")},
        {"QUJDRA", std::string("ABCD")},
        {"QQ==-!\x80", std::string("A")},       // after the first "=" nothing is read
        {"QQ=QUJD", std::string("A")},
        {"=QUJD", std::string()},
        {" Q\tU\r\nJ D ", std::string("ABC")},  // white space anywhere
        {"QU-J", std::nullopt},                 // URL-safe alphabet is not ours
        {"QU_J", std::nullopt},
        {"QUJD\x80", std::nullopt},
        {"QUJD\v", std::nullopt},               // only tab, LF, CR and blank are skipped
        {"QU.J==", std::nullopt},
        {"////", std::string("\xFF\xFF\xFF")},
        {"++++", std::string("\xFB\xEF\xBE")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(shell::decode_update_base64(row.input), row.expected);
    }
}

// Long inputs go through the four-at-a-time path; white space breaks it up
// at every alignment.
TEST(UpdateBase64, RoundTripsWithWhiteSpaceAtAnyPlace) {
    // A fixed seed gives the same bytes and gaps in every run, so a failure can be repeated.
    std::mt19937 rng(7);
    // The sizes leave every remainder of a division by three, also for the long inputs: 1000
    // leaves 1 and 65537 leaves 2, so their tails are tested along with the bulk.
    for (size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 47u, 1000u, 65537u}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (auto& b : bytes) b = static_cast<char>(rng());
        std::string text = encode_base64(bytes);
        EXPECT_EQ(shell::decode_update_base64(text), bytes);

        std::string spaced;
        for (char c : text) {
            // About one character in seven gets a blank, tab, CR or LF before it.
            if (rng() % 7 == 0) spaced += " \t\r\n"[rng() % 4];
            spaced += c;
        }
        EXPECT_EQ(shell::decode_update_base64(spaced), bytes);
    }
}

TEST(UpdateProgress, PercentTable) {
    struct Row {
        uint64_t received, total;
        int32_t expected;
    };
    // Halves round up: 5 of 1000 is 0.5 and gives 1, while 4 of 1000 gives 0. A total of 0 means
    // unknown and gives -1, even when nothing has been received. The UINT64_MAX row is there
    // because multiplying it by 100 would overflow 64 bits.
    const Row rows[] = {
        {1000, 1000, 100}, {999, 1000, 100}, {5, 1000, 1}, {4, 1000, 0}, {0, 1000, 0},
        {500, 1000, 50},   {0, 0, -1},       {123, 0, -1}, {2000, 1000, 100},
        {UINT64_MAX, 1, 100},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.received) + "/" + std::to_string(row.total));
        EXPECT_EQ(shell::percent(row.received, row.total), row.expected);
    }
}

TEST(UpdateProgress, JsonIsCompactInKeyOrder) {
    EXPECT_EQ(shell::update_progress_json({5, 1000, 1}), R"({"received":5,"total":1000,"percent":1})");
    EXPECT_EQ(shell::update_progress_json({0, 0, -1}), R"({"received":0,"total":0,"percent":-1})");
    // The largest count must keep its exact digits; passed through a double it would end in 6
    // instead of 5.
    EXPECT_EQ(shell::update_progress_json({UINT64_MAX, UINT64_MAX, 100}),
              R"({"received":18446744073709551615,"total":18446744073709551615,"percent":100})");
}

// Each test gets its own TMPDIR, so the download folder is private to it.
class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest() : m_env("TMPDIR", m_tmp.path()) {}

    std::string folder() const { return m_tmp.file("tavro-update"); }

    // Chunks that must succeed; answers `received`.
    uint64_t send(std::string_view bytes) {
        // Encodes here so that tests can speak in plain bytes. A failure is recorded without
        // stopping the test and answers 0, since a helper that returns a value cannot use ASSERT.
        auto r = shell::update_chunk(slot, encode_base64(bytes), [this](const shell::UpdateProgress& p) {
            events.push_back(p);
        });
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
        return r.ok() ? *r : 0;
    }

    // m_tmp comes before m_env because its path is the new value of TMPDIR, and so that TMPDIR is
    // restored before the folder goes. A further TempDir made inside a test lands below this one.
    TempDir m_tmp;
    ScopedEnv m_env;
    shell::UpdateSlot slot;
    std::vector<shell::UpdateProgress> events;
};

TEST_F(UpdaterTest, NothingBeforeBegin) {
    auto install = shell::update_install(slot, nullptr);
    ASSERT_FALSE(install.ok());
    EXPECT_EQ(install.error().message, "no download in progress");
    auto chunk = shell::update_chunk(slot, "QUJD", nullptr);
    ASSERT_FALSE(chunk.ok());
    EXPECT_EQ(chunk.error().message, "no download in progress");
    // Refused calls must leave no trace: creating the folder is up to update_begin.
    EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(UpdaterTest, BeginMakesPrivateFolderAndEmptyFile) {
    auto path = shell::update_begin(slot, "../x/Setup.AppImage", 0);
    ASSERT_TRUE(path.ok()) << path.error().message;
    EXPECT_EQ(*path, folder() + "/Setup.AppImage");
    struct stat st {};
    // lstat does not follow links, so a link to a folder would fail the check below.
    ASSERT_EQ(::lstat(folder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(read_file(*path), "");
    EXPECT_EQ(slot.path, *path);
    EXPECT_EQ(slot.received, 0u);

    // With a total of 0 there is no announced size to miss, yet a download of zero bytes is still
    // not ready to install.
    auto install = shell::update_install(slot, nullptr);
    ASSERT_FALSE(install.ok());
    EXPECT_EQ(install.error().message, "incomplete download");
}

TEST_F(UpdaterTest, MissingTempDirIsCreated) {
    // Two levels are missing and the value ends in a slash; the expected path has a single slash
    // there. This inner override ends first and puts back the fixture's TMPDIR.
    ScopedEnv nested("TMPDIR", m_tmp.file("a/b/"));
    auto path = shell::update_begin(slot, "x.deb", 0);
    ASSERT_TRUE(path.ok()) << path.error().message;
    EXPECT_EQ(*path, m_tmp.file("a/b/tavro-update/x.deb"));
}

TEST_F(UpdaterTest, ChunksAppendAndReportProgress) {
    ASSERT_TRUE(shell::update_begin(slot, "x.deb", 10).ok());
    EXPECT_EQ(send("hello"), 5u);
    EXPECT_EQ(send(""), 5u);  // empty piece: still a progress event
    EXPECT_EQ(send("world"), 10u);
    EXPECT_EQ(read_file(folder() + "/x.deb"), "helloworld");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(shell::update_progress_json(events[0]), R"({"received":5,"total":10,"percent":50})");
    EXPECT_EQ(shell::update_progress_json(events[1]), R"({"received":5,"total":10,"percent":50})");
    EXPECT_EQ(shell::update_progress_json(events[2]), R"({"received":10,"total":10,"percent":100})");

    // "aGk" alone would decode, but the "-" spoils the whole piece. Nothing of it is written,
    // counted or reported, so the sender can go on from the same position.
    auto bad = shell::update_chunk(slot, "aGk-", [this](const shell::UpdateProgress& p) { events.push_back(p); });
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "bad base64");
    EXPECT_EQ(slot.received, 10u);
    EXPECT_EQ(events.size(), 3u);
    EXPECT_EQ(read_file(folder() + "/x.deb"), "helloworld");
}

TEST_F(UpdaterTest, UnknownTotalGivesMinusOneAndSkipsSizeCheck) {
    ASSERT_TRUE(shell::update_begin(slot, "x.deb", 0).ok());
    send("abc");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].percent, -1);
    EXPECT_EQ(events[0].total, 0u);

    // Past the size checks, only the missing opener stops it.
    TempDir empty_bin;
    // A package is handed to xdg-open, which cannot be found in an empty folder. Reaching this
    // error shows that the size checks were passed.
    ScopedEnv path_env("PATH", empty_bin.path());
    auto r = shell::update_install(slot, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Failed to start installer: No such file or directory");
}

// The slot's count, the announced total and the file's real size all have to agree. Here the count
// goes to 3 and then to 8 against a total of 5.
TEST_F(UpdaterTest, InstallChecksSizes) {
    ASSERT_TRUE(shell::update_begin(slot, "x.deb", 5).ok());
    send("123");
    auto mismatch = shell::update_install(slot, nullptr);
    ASSERT_FALSE(mismatch.ok());
    EXPECT_EQ(mismatch.error().message, "size mismatch");

    // More than was announced is no more complete than less.
    send("45678");
    auto past_total = shell::update_install(slot, nullptr);
    ASSERT_FALSE(past_total.ok());
    EXPECT_EQ(past_total.error().message, "size mismatch");

    // A file that no longer agrees with what was received is not started.
    write_file(folder() + "/x.deb", "1234");
    auto short_file = shell::update_install(slot, nullptr);
    ASSERT_FALSE(short_file.ok());
    EXPECT_EQ(short_file.error().message, "incomplete download");
}

TEST_F(UpdaterTest, SecondBeginTruncatesAndResets) {
    ASSERT_TRUE(shell::update_begin(slot, "a.exe", 100).ok());
    send("first");
    ASSERT_TRUE(shell::update_begin(slot, "b.msi", 0).ok());
    send("xy");
    EXPECT_EQ(read_file(folder() + "/a.exe"), "first");  // the earlier file stays
    EXPECT_EQ(read_file(folder() + "/b.msi"), "xy");

    // Going back to an earlier name empties that file: the five bytes of "first" must not come
    // before the new download.
    ASSERT_TRUE(shell::update_begin(slot, "a.exe", 7).ok());
    EXPECT_EQ(read_file(folder() + "/a.exe"), "");
    EXPECT_EQ(slot.received, 0u);
    EXPECT_EQ(slot.total, 7u);
    EXPECT_EQ(send("z"), 1u);
    EXPECT_EQ(read_file(folder() + "/a.exe"), "z");
    EXPECT_EQ(events.back().total, 7u);
}

TEST_F(UpdaterTest, RefusedFoldersWriteNothing) {
    TempDir elsewhere;
    std::error_code ec;

    // A symbolic link in place of the folder.
    std::filesystem::create_directory_symlink(elsewhere.path(), folder());
    auto through_link = shell::update_begin(slot, "x.exe", 0);
    ASSERT_FALSE(through_link.ok());
    // A directory iterator equal to the default one is at its end, so this says that the link's
    // target is still empty.
    EXPECT_EQ(std::filesystem::directory_iterator(elsewhere.path()), std::filesystem::directory_iterator());
    // Removes the link itself and not the folder it leads to.
    std::filesystem::remove(folder());

    // A file in place of the folder.
    write_file(folder(), "not a folder");
    auto over_file = shell::update_begin(slot, "x.exe", 0);
    ASSERT_FALSE(over_file.ok());
    EXPECT_EQ(read_file(folder()), "not a folder");
    std::filesystem::remove(folder());
    // Failed begins leave the slot as it was, with no path a later chunk could write to.
    EXPECT_FALSE(slot.path.has_value());

    // A file name planted as a symbolic link inside our own folder.
    std::filesystem::create_directory(folder());
    // The target does not exist. An open that creates files and follows links would make it, so
    // its absence below shows that the link was not followed.
    std::filesystem::create_symlink(elsewhere.file("target.exe"), folder() + "/x.exe");
    auto planted = shell::update_begin(slot, "x.exe", 0);
    ASSERT_FALSE(planted.ok());
    EXPECT_FALSE(std::filesystem::exists(elsewhere.file("target.exe")));
    EXPECT_FALSE(slot.path.has_value());
}

TEST_F(UpdaterTest, ForeignFolderIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    ASSERT_EQ(::mkdir(folder().c_str(), 0777), 0);
    // mkdir's mode is reduced by the umask, so the full 0777 needs a chmod. With the folder open
    // to everyone, only its owner can be the ground for refusal.
    ASSERT_EQ(::chmod(folder().c_str(), 0777), 0);
    ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
    auto r = shell::update_begin(slot, "x.exe", 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Operation not permitted");
    EXPECT_FALSE(std::filesystem::exists(folder() + "/x.exe"));
    EXPECT_FALSE(slot.path.has_value());
}

// The counterpart of the foreign folder: when the owner is right, loose permissions are corrected
// instead of refused.
TEST_F(UpdaterTest, LooseFolderOfOursIsMadePrivate) {
    ASSERT_EQ(::mkdir(folder().c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder().c_str(), 0777), 0);
    ASSERT_TRUE(shell::update_begin(slot, "x.exe", 0).ok());
    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(UpdaterTest, FailedChunkLeavesFileAndCountAgreeing) {
    ASSERT_TRUE(shell::update_begin(slot, "x.deb", 0).ok());
    send("1234");

    // The file may grow to 10 bytes: the 8-byte piece is written in part,
    // then refused; the part must not stay behind.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. When it is ignored, the write past the limit fails with
    // an error that update_chunk can report.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered; the hard one stays, so the old value can be set again
    // without privileges. With 4 bytes in the file, 6 of the 8 new ones fit before the write is
    // refused.
    small.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = shell::update_chunk(slot, encode_base64("abcdefgh"), nullptr);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);

    // The limit and the handler are put back before the first assertion, since a failing ASSERT
    // leaves the test at once and would carry both into the tests that follow.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "File too large");
    EXPECT_EQ(slot.received, 4u);
    EXPECT_EQ(read_file(folder() + "/x.deb"), "1234");
    // The next piece must continue at byte 4. Had the partial write stayed, its bytes would stand
    // between "1234" and "56".
    EXPECT_EQ(send("56"), 6u);
    EXPECT_EQ(read_file(folder() + "/x.deb"), "123456");
}

TEST_F(UpdaterTest, ChunkToVanishedFileIsSystemError) {
    ASSERT_TRUE(shell::update_begin(slot, "x.deb", 0).ok());
    // Begin creates the file and a chunk only opens it, by name. A chunk that created it would
    // yield a file lacking its earlier bytes.
    std::filesystem::remove(folder() + "/x.deb");
    auto r = shell::update_chunk(slot, "QUJD", nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(folder() + "/x.deb"));  // never re-created
    EXPECT_EQ(slot.received, 0u);
}

// A file at the download name that another user left there is refused
// before anything is written to it.
TEST_F(UpdaterTest, BeginChecksPlantedFileBeforeEmptyingIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    ASSERT_EQ(::mkdir(folder().c_str(), 0700), 0);
    const std::string planted = folder() + "/x.exe";
    write_file(planted, "keep");
    // Root could write to this file regardless of its owner, so the refusal has to come from an
    // ownership check and not from the system's permissions.
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    auto r = shell::update_begin(slot, "x.exe", 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Operation not permitted");
    // An open that truncates would already have lost this text by the time the owner could be
    // checked.
    EXPECT_EQ(read_file(planted), "keep");
    EXPECT_FALSE(slot.path.has_value());
}

// What a chunk meets at the download name after begin: each is refused with
// the system's text, at once, and nothing is written through it.
TEST_F(UpdaterTest, ChunkRefusesWhatReplacedTheFile) {
    TempDir elsewhere;
    const std::string victim = elsewhere.file("victim");
    // Declared outside the table so that the FIFO's reading end stays open while the chunk runs.
    os::UniqueFd reader;
    struct Row {
        const char* what;
        std::function<bool()> plant;  // false: cannot plant it here
        const char* error;
    };
    const std::string file = folder() + "/x.deb";
    // Opening a FIFO for writing without waiting fails by itself when nobody reads it. With a
    // reader the open can succeed, so that row tests the refusal of a file that is not a regular
    // one.
    const Row rows[] = {
        {"a FIFO without a reader", [&] { return ::mkfifo(file.c_str(), 0600) == 0; }, "No such device or address"},
        {"a FIFO with a reader",
         [&] {
             if (::mkfifo(file.c_str(), 0600) != 0) return false;
             reader.reset(::open(file.c_str(), O_RDONLY | O_NONBLOCK));
             return reader.valid();
         },
         "Invalid argument"},
        {"a symbolic link to a file of ours",
         [&] {
             write_file(victim, "keep");
             std::filesystem::create_symlink(victim, file);
             return true;
         },
         "Too many levels of symbolic links"},
        {"a file of another user",
         [&] {
             write_file(file, "");
             // Without root the file cannot be given away; the row then answers false and is
             // skipped, not failed.
             return ::geteuid() == 0 && ::chown(file.c_str(), 65534, 65534) == 0;
         },
         "Operation not permitted"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts a new download, which resets the count left by the row before; after
        // "ab" it is 2, and a refused chunk must leave it there.
        ASSERT_TRUE(shell::update_begin(slot, "x.deb", 0).ok());
        send("ab");
        std::filesystem::remove(file);
        if (!row.plant()) {
            std::cout << "skipped: cannot plant " << row.what << "\n";
            std::filesystem::remove(file);
            continue;
        }
        // Bounded: a chunk that blocks on the FIFO would hang the main thread.
        auto chunk = std::async(std::launch::async, [&] { return shell::update_chunk(slot, "QUJD", nullptr); });
        // The future of std::async waits for its thread when destroyed, so leaving the test with a
        // blocked chunk would hang all the same. That is why a late chunk is freed before the
        // assertion.
        bool answered = chunk.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!answered) {
            // Free the blocked writer so that the test can end; the reader
            // stays open until the write is done.
            os::UniqueFd freeing(::open(file.c_str(), O_RDONLY | O_NONBLOCK));
            chunk.wait();
        }
        ASSERT_TRUE(answered) << "the chunk blocked";
        auto r = chunk.get();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, row.error);
        EXPECT_EQ(slot.received, 2u);
        // The victim exists only from the symbolic link row on; the rows before it have nothing to
        // compare.
        if (std::filesystem::exists(victim)) EXPECT_EQ(read_file(victim), "keep");
        std::filesystem::remove(file);
    }
}

// After the last chunk the folder is swapped for a link to a folder with a
// planted installer of the same size, or the file for a link to one: install
// starts nothing of theirs.
TEST_F(UpdaterTest, InstallStartsOnlyWhatWasReceived) {
    TempDir elsewhere;
    const std::string ours_log = m_tmp.file("ours.log");
    const std::string theirs_log = m_tmp.file("theirs.log");
    TempDir bin;
    write_recording_program(bin.path(), "ours", ours_log);
    write_recording_program(elsewhere.path(), "theirs", theirs_log);
    std::string ours = *read_file(bin.file("ours"));
    std::string theirs = *read_file(elsewhere.file("theirs"));
    // The same size, so that only the file's identity tells them apart.
    ours.resize(std::max(ours.size(), theirs.size()), '\n');
    // Extra line feeds are blank lines to the shell, so both padded scripts would still run and
    // leave a record if started.
    theirs.resize(ours.size(), '\n');
    const std::string planted_dir = elsewhere.file("planted");
    ASSERT_EQ(::mkdir(planted_dir.c_str(), 0700), 0);
    // Mode 0755 and a matching name make it startable as it stands, so missing permission cannot
    // be what keeps it from running.
    write_file(planted_dir + "/x.AppImage", theirs, 0755);

    struct Row {
        const char* what;
        std::function<void()> swap;
    };
    const Row rows[] = {
        {"the folder swapped for a link",
         [&] {
             // The received file stays complete under the new name, while the path in the slot now
             // leads through the link to the planted one.
             std::filesystem::rename(folder(), m_tmp.file("moved"));
             std::filesystem::create_directory_symlink(planted_dir, folder());
         }},
        {"the file swapped for a link",
         [&] {
             std::filesystem::remove(folder() + "/x.AppImage");
             std::filesystem::create_symlink(planted_dir + "/x.AppImage", folder() + "/x.AppImage");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The first row leaves the real folder under "moved" and a link at the folder's name. Both
        // have to go, or update_begin would refuse the link in the second row.
        std::filesystem::remove_all(m_tmp.file("moved"));
        std::filesystem::remove(folder());
        std::filesystem::remove_all(folder());
        ASSERT_TRUE(shell::update_begin(slot, "x.AppImage", ours.size()).ok());
        send(ours);
        row.swap();
        auto r = shell::update_install(slot, nullptr);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, "incomplete download");
        EXPECT_EQ(read_runs(theirs_log).size(), 0u);
        EXPECT_EQ(read_runs(ours_log).size(), 0u);
        struct stat st {};
        ASSERT_EQ(::stat((planted_dir + "/x.AppImage").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
}

TEST_F(UpdaterTest, HolderLeftByExceptionPoisonsSlot) {
    ASSERT_TRUE(shell::update_begin(slot, "x.deb", 0).ok());
    try {
        // The exception destroys the lock during unwinding, and that marks the slot as poisoned,
        // because its fields may have been left half changed.
        shell::UpdateSlotLock lock(slot);
        throw std::runtime_error("left half-way");
    } catch (const std::runtime_error&) {
    }
    // The list is evaluated from left to right, so begin comes first. It is refused as well and
    // does not clear the mark for the two calls after it.
    for (auto message : {shell::update_begin(slot, "y.deb", 0).error().message,
                         shell::update_chunk(slot, "QUJD", nullptr).error().message,
                         shell::update_install(slot, nullptr).error().message}) {
        EXPECT_EQ(message, "state poisoned");
    }
}

// Records the exit request of the installer path, from whichever thread.
struct ExitRecorder {
    // Guards the statuses and the caller, which are written on the exiting thread and read by the
    // test.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> statuses;
    std::thread::id caller;

    // `self` must be the shared pointer that owns this object. The callback keeps a copy, so the
    // recorder is still alive if the call arrives after the test has let go of its own.
    std::function<void(int)> callback(const std::shared_ptr<ExitRecorder>& self) {
        return [self](int status) {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->statuses.push_back(status);
            self->caller = std::this_thread::get_id();
            self->changed.notify_all();
        };
    }
    bool wait_for_calls(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate also covers calls made before the wait began, whose notification would
        // otherwise be missed. After ten seconds without enough calls the answer is false.
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return statuses.size() >= n; });
    }
};

// The launch rule by the name's kind, in any letter case: installers run
// themselves with "/S /UPDATE /R", an AppImage is made executable and runs with
// no arguments, a package goes to xdg-open; each asks for the exit from a
// thread of its own.
TEST_F(UpdaterTest, InstallStartsByKind) {
    TempDir bin;
    const std::string self_log = m_tmp.file("self.log");
    const std::string open_log = m_tmp.file("open.log");
    write_recording_program(bin.path(), "installer", self_log);
    write_recording_program(bin.path(), "xdg-open", open_log);
    // The script's bytes serve as the download. The log path is written inside them, so the
    // received copy records to self_log whatever name it is saved under.
    const std::string installer = *read_file(bin.file("installer"));
    // The test's folder comes first, so its xdg-open is found before one installed on the machine.
    ScopedEnv path_env("PATH", bin.path() + ":/usr/bin:/bin");

    struct Row {
        const char* filename;
        bool by_opener;                  // handed to xdg-open rather than run
        std::vector<std::string> args;   // of the run; for the opener, the path is added
        unsigned mode_before;            // set by the test before the install
        unsigned mode_after;
    };
    const std::vector<std::string> silent{"/S", "/UPDATE", "/R"};
    // The mode columns tell the kinds apart: the AppImage goes from 0600 to 0755, while the
    // package stays at 0600, as it is only opened and never run. The mixed letter case in the
    // names shows that the extension is compared without regard to case.
    const Row rows[] = {
        // Installers other than AppImages must be executable already.
        {"setup.exe", false, silent, 0755, 0755},
        {"Setup.MSI", false, silent, 0755, 0755},
        {"update.msi", false, silent, 0755, 0755},
        {"Tavro.appimage", false, {}, 0600, 0755},
        {"tavro_1.0_amd64.Deb", true, {}, 0600, 0600},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.filename);
        // The logs are shared by the rows, and the wait below expects exactly one run, so both
        // start out absent.
        std::filesystem::remove(self_log);
        std::filesystem::remove(open_log);
        // The announced total is the script's exact size, which the single send below reaches; any
        // other total would end in "size mismatch".
        auto path = shell::update_begin(slot, row.filename, installer.size());
        ASSERT_TRUE(path.ok()) << path.error().message;
        send(installer);
        ASSERT_EQ(::chmod(path->c_str(), row.mode_before), 0);

        auto exits = std::make_shared<ExitRecorder>();
        auto r = shell::update_install(slot, exits->callback(exits));
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(*r, *path);
        const std::string& log = row.by_opener ? open_log : self_log;
        std::vector<std::string> want = row.args;
        // The opener gets the path as its only argument: for the package that is the folder plus
        // "/tavro_1.0_amd64.Deb".
        if (row.by_opener) want.push_back(*path);
        // Install returns without waiting for the started program, so its record may come later.
        ASSERT_TRUE(wait_until([&] { return read_runs(log).size() == 1; }));
        EXPECT_EQ(read_runs(log)[0], want);
        // The log of the program that should not run must not even exist, which shows that the
        // download was either run or opened, not both.
        EXPECT_FALSE(std::filesystem::exists(row.by_opener ? self_log : open_log));
        struct stat st {};
        ASSERT_EQ(::stat(path->c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.mode_after);

        ASSERT_TRUE(exits->wait_for_calls(1));
        // Held for the reads below, because the callback writes these fields on another thread.
        // The wait above has released the mutex by now, so it can be taken here.
        std::lock_guard<std::mutex> lock(exits->mutex);
        EXPECT_EQ(exits->statuses, std::vector<int>{0});
        EXPECT_NE(exits->caller, std::this_thread::get_id());
    }
}

TEST_F(UpdaterTest, InstallerWithoutExecutePermissionIsStartFailure) {
    TempDir bin;
    const std::string log = m_tmp.file("exe.log");
    write_recording_program(bin.path(), "rec", log);
    auto path = shell::update_begin(slot, "Setup.EXE", 0);
    ASSERT_TRUE(path.ok());
    // A newly received file has no execute permission, and an .exe is not given one by the
    // install, so the first attempt fails at the start itself.
    send(*read_file(bin.file("rec")));

    auto refused = shell::update_install(slot, nullptr);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "Failed to start installer: Permission denied");

    // The slot keeps the download: once it may run, each install starts it.
    ASSERT_EQ(::chmod(path->c_str(), 0755), 0);
    auto exits = std::make_shared<ExitRecorder>();
    // Both installs report to the same recorder, so two starts have to add up to two runs in the
    // log and two exit requests.
    ASSERT_TRUE(shell::update_install(slot, exits->callback(exits)).ok());
    ASSERT_TRUE(shell::update_install(slot, exits->callback(exits)).ok());
    ASSERT_TRUE(wait_until([&] { return read_runs(log).size() == 2; }));
    EXPECT_TRUE(exits->wait_for_calls(2));
}

TEST_F(UpdaterTest, MissingOpenerIsStartFailure) {
    TempDir empty_bin;
    // A package depends on an opener found through PATH. When none is there, the system's reason
    // follows the same prefix as for an installer that may not be executed.
    ScopedEnv path_env("PATH", empty_bin.path());
    ASSERT_TRUE(shell::update_begin(slot, "x.deb", 0).ok());
    send("x");
    auto r = shell::update_install(slot, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Failed to start installer: No such file or directory");
}

}  // namespace
