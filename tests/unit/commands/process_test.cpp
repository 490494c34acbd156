/*
 * Starts real programs through the os layer and checks what comes back: exit codes, signals, start
 * failures, and what a child inherits. Waited-for children answer with a status directly. Detached
 * ones are followed through a file they write, which the test polls with wait_until.
 */
#include "platform/os/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/os/fs.h"
#include "test_support.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::wait_until;

TEST(ChildProcess, ExitStatusAndSignal) {
    auto ok = os::run_and_wait("sh", {"-c", "exit 0"}, os::Output::Discard);
    ASSERT_TRUE(ok.ok());
    EXPECT_TRUE(ok->exited_with(0));

    auto three = os::run_and_wait("sh", {"-c", "exit 3"}, os::Output::Discard);
    ASSERT_TRUE(three.ok());
    EXPECT_TRUE(three->exited && three->code == 3);

    // The shell ends itself with SIGTERM, which is signal 15. The code then holds the signal
    // number with exited false, so exited_with(15) must not take it for an exit code.
    auto killed = os::run_and_wait("sh", {"-c", "kill -TERM $$"}, os::Output::Discard);
    ASSERT_TRUE(killed.ok());
    EXPECT_FALSE(killed->exited);
    EXPECT_EQ(killed->code, 15);
    EXPECT_FALSE(killed->exited_with(15));
}

TEST(ChildProcess, StartFailuresAreSystemText) {
    auto missing = os::run_and_wait("no-such-program-here", {}, os::Output::Discard);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "No such file or directory");

    TempDir dir;
    testing_support::write_file(dir.file("plain"), "#!/bin/sh\n", 0644);
    auto not_executable = os::spawn_detached(dir.file("plain"), {}, os::Output::Discard);
    ASSERT_FALSE(not_executable.ok());
    EXPECT_EQ(not_executable.error().message, "Permission denied");
}

// A child that may outlive us must not hold our descriptors (a lock file, a
// socket) open, even those without close-on-exec.
TEST(ChildProcess, ChildrenGetOnlyTheStandardStreams) {
    int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    // Descriptors 0 to 2 are the standard streams, which a child does get, so a lower number would
    // make the check meaningless.
    ASSERT_GE(fd, 3);
    auto st = os::run_and_wait("sh", {"-c", "test -e /proc/self/fd/" + std::to_string(fd)}, os::Output::Discard);
    ::close(fd);
    ASSERT_TRUE(st.ok());
    // `test -e` exits with 1 when the path does not exist; an inherited descriptor would give 0.
    EXPECT_TRUE(st->exited_with(1));
}

TEST(ChildProcess, DetachedChildRunsOnItsOwn) {
    TempDir dir;
    const std::string out = dir.file("out");
    // The second "sh" becomes $0, so "a b" is $1 and the output path $2. Writing to a .tmp name
    // and moving it means the polling test sees either no file or the whole text.
    auto r = os::spawn_detached("sh", {"-c", "printf '%s' \"$1\" > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"", "sh", "a b", out},
                                os::Output::Discard);
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_TRUE(wait_until([&] { return read_file(out).has_value(); }));
    EXPECT_EQ(read_file(out), "a b");  // arguments arrive unsplit
}

// What is started from an open file is that file, whatever its name has come
// to point to since; a script's interpreter reads it through descriptor 3.
TEST(ChildProcess, StartsTheOpenFileNotTheName) {
    TempDir dir;
    const std::string out = dir.file("out");
    const std::string program = dir.file("program");
    testing_support::write_file(program, "#!/bin/sh\nprintf 'checked %s' \"$1\" > '" + out + ".tmp'\nmv '" + out +
                                             ".tmp' '" + out + "'\n", 0755);
    os::UniqueFd fd(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    // Unlinking removes the name while the descriptor keeps the file. The next write therefore
    // creates a separate file; without the unlink it would overwrite the very file the descriptor
    // refers to.
    ASSERT_EQ(::unlink(program.c_str()), 0);
    testing_support::write_file(program, "#!/bin/sh\necho swapped > '" + out + "'\n", 0755);

    auto r = os::spawn_detached_file(fd.get(), program, {"a b"}, os::Output::Discard);
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_TRUE(wait_until([&] { return read_file(out).has_value(); }));
    EXPECT_EQ(read_file(out), "checked a b");

    // Not executable: the system's text, as for a start by name.
    testing_support::write_file(dir.file("plain"), "#!/bin/sh\n", 0644);
    os::UniqueFd plain(::open(dir.file("plain").c_str(), O_RDONLY | O_CLOEXEC));
    auto refused = os::spawn_detached_file(plain.get(), dir.file("plain"), {}, os::Output::Discard);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "Permission denied");
}

TEST(ChildProcess, OwnExecutable) {
    auto path = os::self_exe_path();
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(path->front(), '/');
    // The text after the last slash is the name of the test binary, so renaming that binary means
    // changing this line.
    EXPECT_EQ(path->substr(path->rfind('/') + 1), "commands_test");
}

}  // namespace
