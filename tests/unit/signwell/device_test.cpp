/*
 * Checks what processes on one device share through a sign-in directory: how its path is chosen
 * from the environment, the `device.lock` file that admits one holder at a time, and the
 * `signed-out-at` marker whose stamp only grows. The fixture gives each test a fresh temporary
 * root, and its file helpers plant what another process would leave there: a lock of a chosen age,
 * a marker, a directory. A lock's age is read from the file's modification time, so tests backdate
 * the file instead of sleeping. Lock attempts mostly use a wait of 0, which makes the result show
 * the state at that moment.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "signwell/src/net/device.h"

namespace fs = std::filesystem;

namespace {

// Sets or unsets environment variables for one test and restores them after.
class EnvGuard {
public:
    // The old value is saved on the first call for a name only, so setting a name twice still
    // restores what was there before the guard. It is copied into a string before `setenv` runs,
    // because the pointer from `getenv` may not stay valid after the environment changes.
    void set(const char* name, std::optional<std::string> value) {
        if (!m_saved.count(name)) {
            const char* old = std::getenv(name);
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    // A name that was unset before is unset again rather than set to an empty string; the two can
    // mean different things to code that reads the environment.
    ~EnvGuard() {
        for (auto& [name, value] : m_saved) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

// Fixture for the tests that touch the file system. It is used under two aliases, `DeviceLockTest`
// and `MarkerTest`, so both suites get the same set-up while their names stay apart in the
// results.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // `mkdtemp` replaces the six X characters in place, so the template has to be a writable
        // string, and `m_root` is taken from it after the call.
        std::string tmpl = (fs::temp_directory_path() / "signwell-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_root = tmpl;
    }
    void TearDown() override {
        // The error code overload keeps a failed clean-up from throwing out of `TearDown`.
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    std::string path(const std::string& name) const { return (m_root / name).string(); }
    static void write_file(const std::string& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string read_file(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Sets a file's modification time to `age` before now.
    static void age_file(const std::string& p, std::chrono::nanoseconds age) {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        // Worked in whole nanoseconds so that an age with a fraction borrows correctly: at 100.2
        // s, an age of 19.5 s gives 80,700,000,000 ns, split below into 80 s and 700,000,000 ns.
        int64_t ns = int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec - age.count();
        // `utimensat` takes the access time first and the modification time second; both get the
        // same value.
        struct timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
    // How long ago the file was last modified.
    static std::chrono::nanoseconds mtime_age(const std::string& p) {
        struct stat st {};
        // A file that is missing counts as endlessly old, so a caller waiting for a fresh file
        // never mistakes a removed one for it.
        if (::stat(p.c_str(), &st) != 0) return std::chrono::nanoseconds::max();
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        // The nanosecond part may be negative and the sum still comes out right: now 10 s + 100 ns
        // against 9 s + 900 ns is 1 s - 800 ns = 999,999,200 ns.
        return std::chrono::seconds(now.tv_sec - st.st_mtim.tv_sec) +
               std::chrono::nanoseconds(now.tv_nsec - st.st_mtim.tv_nsec);
    }
    fs::path m_root;
};

// The rows fix the order of choice: `TAVRO_SIGNIN_DIR` as it stands, else a base from
// `XDG_RUNTIME_DIR`, then `TMPDIR`, then `/tmp`, where an empty value falls through like an unset
// one. To a base is added `tavro-signin-` and the hash of HOME as eight hex digits with leading
// zeros kept, as in 09ba673d for `/home/user`. HOME unset, empty or not valid UTF-8 all lead to
// the same suffix.
TEST(SigninDir, FromTheEnvironment) {
    struct Row {
        const char* name;
        std::optional<std::string> signin_dir, runtime, tmpdir, home;
        std::string expect;
    };
    const Row rows[] = {
        {"explicit directory, used unchanged", "/x/y", "/run/user/1", std::nullopt, "/home/user", "/x/y"},
        {"explicit directory with a trailing slash", "/x/y/ ", std::nullopt, std::nullopt, "/h", "/x/y/ "},
        {"empty TAVRO_SIGNIN_DIR counts as unset", "", "/run/user/1", std::nullopt, "/home/user",
         "/run/user/1/tavro-signin-09ba673d"},
        {"runtime directory", std::nullopt, "/run/user/1", "/var/tmp", "/home/user",
         "/run/user/1/tavro-signin-09ba673d"},
        {"empty runtime directory, no TMPDIR", std::nullopt, "", std::nullopt, "/home/user",
         "/tmp/tavro-signin-09ba673d"},
        {"no runtime directory, TMPDIR", std::nullopt, std::nullopt, "/var/tmp", "/home/user",
         "/var/tmp/tavro-signin-09ba673d"},
        {"empty HOME", std::nullopt, "/r", std::nullopt, "", "/r/tavro-signin-84222325"},
        {"unset HOME", std::nullopt, "/r", std::nullopt, std::nullopt, "/r/tavro-signin-84222325"},
        {"HOME not valid UTF-8", std::nullopt, "/r", std::nullopt, "/home/\xff", "/r/tavro-signin-84222325"},
        {"base with a trailing slash", std::nullopt, "/r/", std::nullopt, "", "/r/tavro-signin-84222325"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One guard per row: it is destroyed at the end of the iteration, so no row sees variables
        // left by the one before. All four variables are set or unset each time, which keeps the
        // caller's own environment out of the result.
        EnvGuard env;
        env.set("TAVRO_SIGNIN_DIR", row.signin_dir);
        env.set("XDG_RUNTIME_DIR", row.runtime);
        env.set("TMPDIR", row.tmpdir);
        env.set("HOME", row.home);
        EXPECT_EQ(signwell::signin_dir(), row.expect);
    }
}

// Processes find the same directory only if they compute the same hash, so these values are fixed.
// For "a" the upper half af63dc4c is dropped and 8601ec8c remains.
TEST(SigninDir, HashIsTheLowHalfOfFnv1a64) {
    EXPECT_EQ(signwell::home_hash(""), 0x84222325u);
    EXPECT_EQ(signwell::home_hash("/home/user"), 0x09ba673du);
    // FNV-1a 64 of "a" is 0xaf63dc4c8601ec8c.
    EXPECT_EQ(signwell::home_hash("a"), 0x8601ec8cu);
}

TEST(NowMs, FollowsTheWallClock) {
    // Both bounds are cut to whole milliseconds, so equality has to be allowed: all three readings
    // can fall within one millisecond.
    auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
    int64_t now = signwell::now_ms();
    auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

// Both arguments are nanoseconds since the epoch, the file's modification time first. An age of
// exactly 20 s is not stale, and one nanosecond more is.
TEST(LockStaleness, StrictlyMoreThanTwentySeconds) {
    const int64_t now = 1'000'000'000'000'000'000;
    const int64_t s = 1'000'000'000;
    EXPECT_FALSE(signwell::lock_is_stale(now - 20 * s, now));
    EXPECT_TRUE(signwell::lock_is_stale(now - 20 * s - 1, now));
    EXPECT_FALSE(signwell::lock_is_stale(now - 19 * s, now));
    EXPECT_FALSE(signwell::lock_is_stale(now + s, now));  // in the future: age unknown
}

using DeviceLockTest = TempDir;

TEST_F(DeviceLockTest, TakenInAMissingDirectoryAndReleasedOnce) {
    // None of `a`, `b` and `signin` exists yet, so taking the lock has to create the parents as
    // well.
    std::string dir = path("a/b/signin");
    auto lock = signwell::acquire_device_lock(dir, std::chrono::milliseconds(0));
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->held());
    EXPECT_EQ(lock->path(), dir + "/device.lock");
    EXPECT_EQ(read_file(dir + "/device.lock"), std::to_string(::getpid()) + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask 07777 also covers the set-id and sticky bits, so the directory must have exactly
    // 0700 and nothing besides.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    lock->release();
    EXPECT_FALSE(lock->held());
    EXPECT_FALSE(fs::exists(dir + "/device.lock"));
    // A second release must not remove a lock that someone else took meanwhile.
    auto other = signwell::acquire_device_lock(dir, std::chrono::milliseconds(0));
    ASSERT_TRUE(other);
    lock->release();
    EXPECT_TRUE(fs::exists(dir + "/device.lock"));
}

TEST_F(DeviceLockTest, ReleasedWhenTheGuardGoesOutOfScopeAndMovesOwnership) {
    std::string dir = path("d");
    {
        auto lock = signwell::acquire_device_lock(dir, std::chrono::milliseconds(0));
        ASSERT_TRUE(lock);
        // The move leaves `lock` without ownership. At the end of the block `moved` is destroyed
        // first and removes the file; `lock` then has nothing to release.
        signwell::DeviceLock moved = std::move(*lock);
        EXPECT_FALSE(lock->held());
        EXPECT_TRUE(moved.held());
        EXPECT_TRUE(fs::exists(dir + "/device.lock"));
    }
    EXPECT_FALSE(fs::exists(dir + "/device.lock"));
}

TEST_F(DeviceLockTest, ExistingDirectoryIsRestrictedToItsOwner) {
    std::string dir = path("wide");
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    // The umask trims the mode given to `mkdir` (0777 becomes 0755 under umask 022), so `chmod` is
    // needed to make the directory really open to everyone before the lock narrows it.
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    auto lock = signwell::acquire_device_lock(dir, std::chrono::milliseconds(0));
    ASSERT_TRUE(lock);
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// Both planted files hold the same text, "1", and differ only in age, so it is the age that
// decides: 25 s is past the limit of 20 s and 19.5 s is not.
TEST_F(DeviceLockTest, StaleLockIsTakenAtOnceYoungerOneIsNot) {
    std::string dir = path("d");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    std::string file = dir + "/device.lock";

    write_file(file, "1\n");
    age_file(file, std::chrono::seconds(25));
    // A wait of 0 allows one attempt only, so success shows no waiting took place.
    auto stale = signwell::acquire_device_lock(dir, std::chrono::milliseconds(0));
    ASSERT_TRUE(stale);
    EXPECT_EQ(read_file(file), std::to_string(::getpid()) + "\n");
    stale->release();

    write_file(file, "1\n");
    // The half second up to the limit is the time the next attempt has before this file would
    // itself become stale.
    age_file(file, std::chrono::milliseconds(19'500));
    auto young = signwell::acquire_device_lock(dir, std::chrono::milliseconds(0));
    ASSERT_FALSE(young);
    EXPECT_EQ(young.error().kind, signwell::LockError::Kind::Busy);
    EXPECT_EQ(read_file(file), "1\n");  // the other holder's file is left alone
}

// The holder and the second taker are in the same process, so the lock must also exclude a caller
// with the same process id. The lower bound on `took` shows that the full wait was used before
// giving up.
TEST_F(DeviceLockTest, FreshLockHeldElsewhereGivesBusyAfterTheWait) {
    std::string dir = path("d");
    auto holder = signwell::acquire_device_lock(dir, std::chrono::milliseconds(0));
    ASSERT_TRUE(holder);
    const auto wait = std::chrono::seconds(3);
    auto start = std::chrono::steady_clock::now();
    auto second = signwell::acquire_device_lock(dir, wait);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, signwell::LockError::Kind::Busy);
    EXPECT_GE(took, wait);
    EXPECT_LT(took, wait + std::chrono::seconds(5));  // generous: a loaded machine
    EXPECT_TRUE(holder->held());
    EXPECT_TRUE(fs::exists(dir + "/device.lock"));
}

TEST_F(DeviceLockTest, LockIsFreedForTheNextWaiter) {
    std::string dir = path("d");
    auto holder = signwell::acquire_device_lock(dir, std::chrono::milliseconds(0));
    ASSERT_TRUE(holder);
    holder->release();
    auto next = signwell::acquire_device_lock(dir, std::chrono::milliseconds(0));
    EXPECT_TRUE(next);
}

// A release must recognise its own file and not go by the name alone; otherwise a holder that was
// overtaken would delete its successor's lock and let a third process in.
TEST_F(DeviceLockTest, HolderThatLostItsLockLeavesTheSuccessorsFile) {
    std::string dir = path("d");
    std::string file = dir + "/device.lock";
    auto first = signwell::acquire_device_lock(dir, std::chrono::milliseconds(0));
    ASSERT_TRUE(first);
    // Another process judged the first holder's file abandoned, removed it and
    // took the lock with a file of its own under the same name.
    ASSERT_EQ(::unlink(file.c_str()), 0);
    write_file(file, "1\n");
    first->release();
    EXPECT_FALSE(first->held());
    EXPECT_EQ(read_file(file), "1\n");

    // The same with a successor that took the lock through the library.
    fs::remove(file);
    // Both locks here are taken by this process, so the two files hold the same process id.
    // Comparing the text would not tell them apart, yet `old` must still leave the successor's
    // file.
    auto old = signwell::acquire_device_lock(dir, std::chrono::milliseconds(0));
    ASSERT_TRUE(old);
    ASSERT_EQ(::unlink(file.c_str()), 0);
    auto successor = signwell::acquire_device_lock(dir, std::chrono::milliseconds(0));
    ASSERT_TRUE(successor);
    old->release();
    EXPECT_TRUE(fs::exists(file));
    // The file that remains must still work as a lock, so a third attempt is refused until
    // `successor` releases it.
    EXPECT_FALSE(signwell::acquire_device_lock(dir, std::chrono::milliseconds(0)));
    successor->release();
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(DeviceLockTest, HolderKeepsItsLockFreshPastTheStaleAge) {
    std::string dir = path("d");
    std::string file = dir + "/device.lock";
    auto holder = signwell::acquire_device_lock(dir, std::chrono::milliseconds(0));
    ASSERT_TRUE(holder);
    // The file made to look 25 s old, as after 25 s of work under the lock:
    // the holder brings its modification time back to now.
    age_file(file, std::chrono::seconds(25));
    // Three refresh periods leave room for a late refresh on a busy machine. The loop looks every
    // 50 ms and ends as soon as the age has dropped from about 25 s to below the stale limit.
    const auto give_up = std::chrono::steady_clock::now() + 3 * signwell::kLockRefreshEvery;
    bool fresh = false;
    while (!fresh && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fresh = mtime_age(file) < signwell::kLockStaleAfter;
    }
    EXPECT_TRUE(fresh) << "the lock file was not touched by its holder";
    auto other = signwell::acquire_device_lock(dir, std::chrono::milliseconds(0));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().kind, signwell::LockError::Kind::Busy);
    // Refreshing changes the file's time but not its text, and the refused attempt has not
    // replaced the file either.
    EXPECT_EQ(read_file(file), std::to_string(::getpid()) + "\n");
    holder->release();
    EXPECT_FALSE(fs::exists(file));
}

// Twelve processes released together on one stale lock, trial after trial:
// exactly one of them takes it over each time, and no two ever hold it at once.
// A winner holds the lock until every taker of its trial has made its attempt.
TEST_F(DeviceLockTest, StaleLockTakeoverIsExclusiveAmongProcesses) {
    constexpr int kTrials = 150, kTakers = 12;
    struct Counters {
        std::atomic<int> attempts, holding, most, winners, lost;
    };
    // A shared anonymous mapping stays common to parent and children after `fork`; ordinary memory
    // would become a private copy in each child and the parent would see no counts.
    void* mem = ::mmap(nullptr, sizeof(Counters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    auto* shared = new (mem) Counters{};
    const std::string dir = path("d");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string file = dir + "/device.lock";
    int double_holds = 0, wrong_winners = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        write_file(file, "1\n");
        age_file(file, std::chrono::seconds(25));
        // Resetting is possible without further locking because the previous trial's children have
        // all been waited for.
        shared->attempts = 0;
        shared->holding = 0;
        shared->most = 0;
        shared->winners = 0;
        // The pipe is a starting gate: nothing is ever written to it. A blocked `read` returns at
        // end of file, which comes only when all copies of the write end are closed, so each child
        // closes its inherited copy first and the parent closes the last one after forking all
        // takers.
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> takers;
        for (int i = 0; i < kTakers; ++i) {
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(go[1]);
                char c;
                (void)::read(go[0], &c, 1);  // returns when the parent closes its end
                auto lock = signwell::acquire_device_lock(dir, std::chrono::milliseconds(0));
                if (lock) {
                    int now = ++shared->holding;
                    int most = shared->most.load();
                    // Raises `most` to `now` unless it is already as high. A failed exchange
                    // reloads `most`, so the loop stops once another process has stored an equal
                    // or larger number.
                    while (most < now && !shared->most.compare_exchange_weak(most, now)) {}
                    ++shared->winners;
                }
                // Counted after the attempt, and after `holding` for a winner, so once `attempts`
                // reaches 12 each taker has tried while the winner still had the lock.
                ++shared->attempts;
                if (lock) {
                    // Bounded only to end a hung trial.
                    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    while (shared->attempts.load() < kTakers && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    // Lowered before the release: in the other order, a process taking the freed
                    // lock could be counted together with this one and look like a double hold.
                    --shared->holding;
                    // The release is explicit because `_exit` runs no destructors.
                    lock->release();
                }
                ::_exit(0);
            }
            takers.push_back(pid);
        }
        ::close(go[0]);
        ::close(go[1]);  // releases every taker at once
        for (pid_t pid : takers) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        if (shared->most.load() > 1) ++double_holds;
        // Catches what `most` cannot: a trial that nobody won, or two winners one after the other,
        // which never push `holding` above 1.
        if (shared->winners.load() != 1) ++wrong_winners;
        std::error_code ec;
        fs::remove(file, ec);
    }
    EXPECT_EQ(double_holds, 0) << "trials in which two processes held the lock together, of " << kTrials;
    EXPECT_EQ(wrong_winners, 0) << "trials without exactly one winner, of " << kTrials;
    ::munmap(mem, sizeof(Counters));
}

// The refusal is reported as `Io`, not `Busy`, since waiting would not help. The target has mode
// 0755, so a change to 0700 made through the link would show.
TEST_F(DeviceLockTest, SymlinkedDirectoryIsRefused) {
    std::string real = path("real");
    ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
    std::string link = path("link");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    auto lock = signwell::acquire_device_lock(link, std::chrono::milliseconds(0));
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().kind, signwell::LockError::Kind::Io);
    EXPECT_FALSE(fs::exists(real + "/device.lock"));
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);  // the link's target is not touched
}

TEST_F(DeviceLockTest, DirectoryOfAnotherUserIsRefused) {
    std::string dir = path("foreign");
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    // Mode 0777 lets anyone write here, so the refusal has to come from the owner and not from a
    // lack of permission. Giving the directory away needs privilege, hence the skip.
    if (::chown(dir.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs to be able to chown (root)";
    auto lock = signwell::acquire_device_lock(dir, std::chrono::milliseconds(0));
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().kind, signwell::LockError::Kind::Io);
    EXPECT_FALSE(fs::exists(dir + "/device.lock"));
    // Nor is a marker read or written there.
    write_file(dir + "/signed-out-at", "99\n");
    // A refused directory reads as 0, the same as having no marker, while advancing reports
    // failure; the planted 99 shows the difference from a real read.
    EXPECT_EQ(signwell::read_signed_out_at(dir), 0);
    EXPECT_FALSE(signwell::advance_signed_out_at(dir));
    EXPECT_EQ(read_file(dir + "/signed-out-at"), "99\n");
}

TEST_F(DeviceLockTest, PathThatIsAFileIsAnIoError) {
    std::string file = path("file");
    write_file(file, "");
    auto lock = signwell::acquire_device_lock(file, std::chrono::milliseconds(0));
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().kind, signwell::LockError::Kind::Io);
    EXPECT_FALSE(lock.error().text.empty());
}

// Accepts one optional sign and decimal digits, with white space around them. Anything else gives
// 0, and so does a number outside the 64-bit range, which is not clamped to the nearest limit.
TEST(MarkerParser, Texts) {
    struct Row {
        std::string text;
        int64_t expect;
    };
    // Some literals are split, as in "\xe2\x80\x83" "42", because a hex escape takes in all hex
    // digits that follow it and would swallow the 42.
    const Row rows[] = {
        {"1000\n", 1000}, {"+5", 5}, {"-7", -7}, {"", 0}, {"+", 0}, {"-", 0}, {"12a", 0},
        {"9223372036854775807", INT64_MAX}, {"9223372036854775808", 0},
        {"-9223372036854775808", INT64_MIN}, {"-9223372036854775809", 0},
        {" \t42 \r\n", 42}, {"\xe2\x80\x83" "42\xe3\x80\x80", 42},  // Unicode white space
        {"1 2", 0}, {"++1", 0}, {"+-1", 0}, {"0x10", 0}, {"1.0", 0}, {"\xff" "1", 0},
        {"007", 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(signwell::parse_signed_out_at(row.text), row.expect);
    }
}

using MarkerTest = TempDir;

TEST_F(MarkerTest, ReadFromTheDirectory) {
    std::string dir = path("d");
    EXPECT_EQ(signwell::read_signed_out_at(dir), 0);  // no directory
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    EXPECT_EQ(signwell::read_signed_out_at(dir), 0);  // no marker
    write_file(dir + "/signed-out-at", "1000\n");
    EXPECT_EQ(signwell::read_signed_out_at(dir), 1000);
}

// The real marker holds 55, so a result of 0 shows that the link was not followed. The directory
// and the marker itself are tried separately, as either one can be the link.
TEST_F(MarkerTest, SymlinkedMarkerOrDirectoryIsNotRead) {
    std::string real = path("real");
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    write_file(real + "/signed-out-at", "55\n");
    std::string link = path("link");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    EXPECT_EQ(signwell::read_signed_out_at(link), 0);

    std::string dir = path("d");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::symlink((real + "/signed-out-at").c_str(), (dir + "/signed-out-at").c_str()), 0);
    EXPECT_EQ(signwell::read_signed_out_at(dir), 0);
}

// A stamp normally comes from the clock, but if the marker is already ahead of it, the new stamp
// is the old one plus 1. Readers therefore see a larger value after each sign-out even when the
// clock has been set back.
TEST_F(MarkerTest, AdvanceAlwaysGrows) {
    std::string dir = path("new/dir");
    int64_t before = signwell::now_ms();
    auto first = signwell::advance_signed_out_at(dir);
    ASSERT_TRUE(first);
    EXPECT_GE(*first, before);
    EXPECT_EQ(read_file(dir + "/signed-out-at"), std::to_string(*first) + "\n");

    // A stamp one hour ahead (another process, or a clock set back): one more than it.
    int64_t ahead = signwell::now_ms() + 3'600'000;
    write_file(dir + "/signed-out-at", std::to_string(ahead) + "\n");
    auto second = signwell::advance_signed_out_at(dir);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, ahead + 1);
    EXPECT_EQ(signwell::read_signed_out_at(dir), ahead + 1);
    // Nothing but the marker is left in the directory (no temporary files).
    size_t entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1u);
}

// The callback must run once, with the final stamp, while the marker still has its old content:
// 1000 in the second row, and 0 where there is no marker.
TEST_F(MarkerTest, AdvanceHandsOverTheStampBeforeTheMarkerHoldsIt) {
    struct Row {
        const char* name;
        std::optional<int64_t> old;  // none: no marker yet
    };
    const int64_t ahead = signwell::now_ms() + 3'600'000;
    const Row rows[] = {{"no marker yet", std::nullopt}, {"an older stamp", 1000}, {"a stamp ahead", ahead}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string dir = path(row.name);
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        if (row.old) write_file(dir + "/signed-out-at", std::to_string(*row.old) + "\n");
        int calls = 0;
        // Starts at -1 because 0 is a valid reading for a missing marker; a callback that never
        // ran would otherwise pass in the first row.
        int64_t handed = 0, seen_meanwhile = -1;
        auto written = signwell::advance_signed_out_at(dir, [&](int64_t stamp) {
            ++calls;
            handed = stamp;
            seen_meanwhile = signwell::read_signed_out_at(dir);  // what any reader finds now
        });
        ASSERT_TRUE(written);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(handed, *written);
        EXPECT_EQ(seen_meanwhile, row.old.value_or(0));
        EXPECT_EQ(signwell::read_signed_out_at(dir), *written);
        // An empty optional never equals a number, so this applies to the last row alone.
        if (row.old == ahead) EXPECT_EQ(*written, ahead + 1);
    }
}

// Writing through the link would let whoever planted it choose which file is overwritten. The link
// itself must give way to a regular file, which is then readable as a marker.
TEST_F(MarkerTest, AdvanceReplacesASymlinkInsteadOfWritingThroughIt) {
    std::string dir = path("d");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    std::string victim = path("victim");
    write_file(victim, "keep\n");
    ASSERT_EQ(::symlink(victim.c_str(), (dir + "/signed-out-at").c_str()), 0);
    ASSERT_TRUE(signwell::advance_signed_out_at(dir));
    EXPECT_EQ(read_file(victim), "keep\n");
    EXPECT_FALSE(fs::is_symlink(dir + "/signed-out-at"));
    EXPECT_GT(signwell::read_signed_out_at(dir), 0);
}

}  // namespace
