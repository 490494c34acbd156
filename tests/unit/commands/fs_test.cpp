/*
 * Checks that the folder helpers report failures in the system's own wording and leave a private
 * folder with mode 0700. Every test works in a temporary folder of its own, so no state passes
 * between them. One test also goes through shell::update_begin, because a link in place of its
 * download folder has to give the same text as os::open_private_dir gives.
 */
#include "platform/os/fs.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "src/main/updater.h"
#include "test_support.h"

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

// Every file error reads as the system's own text, with nothing added, so the
// same failure reads the same in the sign-in directory and in the updater.
TEST(SystemErrorText, IsTheSystemsOwnText) {
    EXPECT_EQ(os::errno_text(EACCES), "Permission denied");
    EXPECT_EQ(os::errno_text(ENOENT), "No such file or directory");
    EXPECT_EQ(os::errno_error(ELOOP).message, "Too many levels of symbolic links");
}

TEST(SystemErrorText, PrivateFolderRefusalsAreSystemText) {
    TempDir tmp;
    const std::string real = tmp.file("real");
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    std::filesystem::create_directory_symlink(real, tmp.file("link"));
    write_file(tmp.file("file"), "x");

    struct Row {
        std::string path;
        const char* error;
    };
    // The link leads to a real folder of mode 0700, so that refusal is about the link and not its
    // target. "file/below" fails on its parent, which is a regular file.
    const Row rows[] = {
        {tmp.file("link"), "Too many levels of symbolic links"},
        {tmp.file("file"), "Not a directory"},
        {tmp.file("file/below"), "Not a directory"},
        {tmp.file("missing"), "No such file or directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        auto opened = os::open_private_dir(row.path);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().message, row.error);
    }
    auto made = os::make_private_dir(tmp.file("file/below"));
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().message, "Not a directory");

    // The updater's download folder as a link: the same text.
    ScopedEnv env("TMPDIR", tmp.path());
    std::filesystem::create_directory_symlink(real, tmp.file("tavro-update"));
    shell::UpdateSlot slot;
    auto begun = shell::update_begin(slot, "x.deb", 0);
    ASSERT_FALSE(begun.ok());
    EXPECT_EQ(begun.error().message, "Too many levels of symbolic links");
}

TEST(SystemErrorText, ForeignFolderIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    TempDir tmp;
    const std::string dir = tmp.file("theirs");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    // Only the owner changes; the mode stays 0700, so the refusal can come from ownership alone.
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    auto opened = os::open_private_dir(dir);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message, "Operation not permitted");
}

TEST(PrivateFolder, MadeWithParentsAndClosedToOthers) {
    TempDir tmp;
    const std::string dir = tmp.file("a/b/private");
    auto made = os::make_private_dir(dir);
    ASSERT_TRUE(made.ok()) << made.error().message;
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits too, so a stray special bit also fails the check.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A folder that already exists is tightened, not merely accepted: 0777 has to go back to 0700.
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    ASSERT_TRUE(os::make_private_dir(dir).ok());
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

}  // namespace
