// Runs the engine test application once per scenario, with real windows and
// the real web engine, and checks its RESULT line and exit status.
//
// The display: DISPLAY when set (the test rig's world gives one with a window
// manager); otherwise an Xvfb of our own with openbox. Without either the
// tests skip, saying why. Scenario pages on plain http come from
// http_pages.py on 127.0.0.1 (granted) and 127.0.0.2 (a foreign origin).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// Builds a shared test world once (scratch folder, display, window manager, page server), then
// lets each test launch the engine application as a separate process and judge it from outside.
// main() creates the world and registers it with gtest, whose environment set-up runs before the
// first test and whose tear-down runs after the last. Tests reach it through g_world, and
// run_scenario() turns its display, scratch folder and page address into the environment and
// arguments of one run. The Child wrapper makes sure that helpers and timed-out runs are ended and
// reaped.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Takes the first executable match in PATH order and returns a full path, which start() needs
// because execv does not search PATH. An empty result means not found, and callers treat that as
// "do without this helper".
std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string p = dir + "/" + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

// A file that cannot be opened reads as an empty string, so a run that produced no output fails on
// its assertions rather than here.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A child process in its own process group, ended by its pid.
struct Child {
    pid_t pid = -1;
    ~Child() { stop(); }
    // May be called repeatedly: once the child is reaped, pid is -1 and further calls return at
    // once, so an explicit stop() followed by the destructor is harmless. A pid that was never
    // set, or a failed fork's -1, is skipped too. Signals go to the negative pid, meaning the
    // whole group, so processes the child started in that group get them as well.
    void stop() {
        if (pid <= 0) return;
        ::kill(-pid, SIGTERM);
        // 50 tries of 20 ms give the group about one second to end on SIGTERM before SIGKILL
        // follows.
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// Starts `argv` with `env` added to ours; stdout/stderr to files when given,
// and `keep_fd` left open in the child.
pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out,
            const std::string& err, int keep_fd = -1) {
    // The parent returns straight away with the child's pid, or -1 if fork failed. Everything
    // below runs in the child only, so its changes to environment and descriptors never touch the
    // test process.
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::setpgid(0, 0);
    // putenv keeps the pointer it is given instead of copying the text, hence the strdup. The
    // copies last until exec replaces the process.
    for (const auto& e : env) ::putenv(const_cast<char*>(strdup(e.c_str())));
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    int o = out.empty() ? null_fd : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = err.empty() ? null_fd : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    // Runs after the dup2 calls, so output is already on 1 and 2 and the original descriptors can
    // go. Closing the rest keeps pipe ends and other files of the test process from leaking into
    // the program.
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keep_fd) ::close(fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer. If the exec fails, the child
    // leaves with 127, which the parent sees as an ordinary exit status.
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

// Reads one line from `fd` within `limit`.
std::string read_line(int fd, std::chrono::milliseconds limit) {
    // Returns the text without its newline. At end of input or at the deadline it returns whatever
    // has arrived, possibly nothing, and callers take an empty string as failure.
    std::string line;
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        // The wait is kept at 1 ms or more, because a negative timeout would make poll block
        // without limit. A timeout or an interrupted poll goes back to the loop condition, which
        // decides whether time is left.
        if (::poll(&p, 1, std::max(left, 1)) <= 0) continue;
        char c;
        // One byte at a time, so nothing after the newline is taken from the pipe.
        ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) break;
        if (c == '\n') return line;
        line += c;
    }
    return line;
}

// Holds what the tests share. A part that could not be set up leaves its field empty or false, and
// tests that depend on it check that field and skip. The Child members stay at pid -1 when nothing
// was started, as with a DISPLAY given from outside, so stopping them does nothing.
class World : public ::testing::Environment {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/webshell-engine-XXXXXX";
        if (char* d = ::mkdtemp(tmpl)) scratch = d;
        const char* given = std::getenv("DISPLAY");
        if (given && *given) {
            display = given;
        } else if (auto xvfb = find_program("Xvfb"); !xvfb.empty()) {
            int fds[2];
            if (::pipe(fds) == 0) {
                // Xvfb picks a free display number itself and writes it to the descriptor named
                // after -displayfd. That is why the pipe's write end is passed as keep_fd and
                // survives the closing loop in start().
                xserver.pid = start({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                                     "-nolisten", "tcp"},
                                    {}, "", scratch + "/xvfb.log", fds[1]);
                ::close(fds[1]);
                // The parent's copy of the write end is closed by now, so an Xvfb that dies early
                // gives end of input at once instead of a 20 second wait.
                std::string n = read_line(fds[0], std::chrono::seconds(20));
                ::close(fds[0]);
                // Xvfb reports the bare number, so "99" becomes the display name ":99".
                if (!n.empty()) display = ":" + n;
            }
            if (auto openbox = find_program("openbox"); !display.empty() && !openbox.empty())
                wm.pid = start({openbox}, {"DISPLAY=" + display}, "", scratch + "/openbox.log");
        }
        if (!display.empty()) {
            // The window manager announces itself on the root window.
            auto xprop = find_program("xprop");
            auto deadline = Clock::now() + std::chrono::seconds(10);
            // Polls because a window manager just started needs time to set the property. Without
            // xprop the loop is not entered and has_wm stays false; with xprop but no window
            // manager it runs the full ten seconds.
            while (!xprop.empty() && Clock::now() < deadline) {
                std::string cmd = xprop + " -display " + display + " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null";
                if (FILE* f = ::popen(cmd.c_str(), "r")) {
                    char buf[256] = {};
                    size_t got = std::fread(buf, 1, sizeof buf - 1, f);
                    ::pclose(f);
                    // xprop prints "window id" only when the property is set; otherwise it prints
                    // a message without those words.
                    if (got && std::string(buf).find("window id") != std::string::npos) {
                        has_wm = true;
                        break;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        if (auto python = find_program("python3"); !python.empty()) {
            int fds[2];
            if (::pipe(fds) == 0) {
                // Forked by hand because the script's standard output must go into the pipe, while
                // start() can send it only to a file. The first line the script prints is read as
                // its port.
                pid_t pid = ::fork();
                if (pid == 0) {
                    ::setpgid(0, 0);
                    ::dup2(fds[1], 1);
                    ::close(fds[0]);
                    ::execl(python.c_str(), python.c_str(), HTTP_PAGES, static_cast<char*>(nullptr));
                    ::_exit(127);
                }
                pages.pid = pid;
                ::close(fds[1]);
                std::string port = read_line(fds[0], std::chrono::seconds(10));
                ::close(fds[0]);
                if (!port.empty()) http_base = "http://127.0.0.1:" + port;
            }
        }
    }
    void TearDown() override {
        // Clients go before the server: the window manager is stopped while its display still
        // exists.
        pages.stop();
        wm.stop();
        xserver.stop();
        if (!scratch.empty()) std::system(("rm -rf '" + scratch + "'").c_str());
    }

    std::string scratch, display, http_base;
    bool has_wm = false;
    Child xserver, wm, pages;
};

World* g_world = nullptr;

// A scenario that exits with 7 gives status 7, while one ended by a signal gives -1, so a crash
// cannot pass for an expected exit code.
struct Outcome {
    int status = -1;  // exit status, or -1 when killed or timed out
    std::string out, err;
};

// Runs one scenario; `home` names a folder shared by several runs, else each
// run gets a fresh one.
Outcome run_scenario(const std::string& name, std::string home = {}) {
    static int serial = 0;
    // The counter keeps folders apart: a first run of "invoke" gets "invoke-1". A shared home is
    // used exactly as named; on its second use mkdir fails because the folder exists, which is
    // fine, and out and err are overwritten.
    std::string dir = g_world->scratch + "/" + (home.empty() ? name + "-" + std::to_string(++serial) : home);
    ::mkdir(dir.c_str(), 0700);
    // The application's web data goes to a folder of its own, never the user's.
    std::vector<std::string> env = {"DISPLAY=" + g_world->display, "HOME=" + dir, "XDG_DATA_HOME=" + dir + "/data",
                                    "XDG_CACHE_HOME=" + dir + "/cache", "XDG_CONFIG_HOME=" + dir + "/config"};
    // Set only when absent, so values from the caller's environment win over these defaults.
    if (!std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) env.push_back("WEBKIT_DISABLE_DMABUF_RENDERER=1");
    if (!std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE")) env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
    std::vector<std::string> argv = {ENGINE_APP, name};
    if (!g_world->http_base.empty()) argv.push_back(g_world->http_base);
    Child app;
    app.pid = start(argv, env, dir + "/out", dir + "/err");
    Outcome o;
    auto deadline = Clock::now() + std::chrono::seconds(90);
    int status = 0;
    while (Clock::now() < deadline) {
        if (::waitpid(app.pid, &status, WNOHANG) == app.pid) {
            // The process is already reaped, so its pid must be forgotten; otherwise stop() would
            // signal a number the system may have given to another process.
            app.pid = -1;
            o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Does something only after the 90 second limit, when the application still runs. It comes
    // before the files are read, so they hold all that the application wrote, and status stays -1.
    app.stop();
    o.out = read_file(dir + "/out");
    o.err = read_file(dir + "/err");
    return o;
}

class Engine : public ::testing::Test {
protected:
    // A skip in SetUp keeps gtest from running the test body, so no test launches the application
    // without a display.
    void SetUp() override {
        if (g_world->display.empty()) GTEST_SKIP() << "no X display: set DISPLAY or install Xvfb (package xvfb)";
    }
    // Asks for both exit status 0 and the RESULT line, so a run that ends quietly before reporting
    // still fails. Both checks are non-fatal and print the full output.
    void expect_pass(const std::string& scenario) {
        Outcome o = run_scenario(scenario);
        EXPECT_EQ(o.status, 0) << "stdout:\n" << o.out << "\nstderr:\n" << o.err;
        EXPECT_NE(o.out.find("RESULT ok"), std::string::npos) << "stdout:\n" << o.out << "\nstderr:\n" << o.err;
    }
};

TEST_F(Engine, InvokeAnswersRefusesAndCarriesPayloads) { expect_pass("invoke"); }

TEST_F(Engine, EventsReachEveryListeningViewAndClosedWindowsAnswerErrors) { expect_pass("events"); }

TEST_F(Engine, APageWithPlantedGettersLearnsNothingOfTheCallKey) { expect_pass("hostile"); }

TEST_F(Engine, ASubFrameUnlistensOnlyItsOwnListeners) { expect_pass("frameevents"); }

TEST_F(Engine, WindowOperationsReachThePage) {
    if (!g_world->has_wm) GTEST_SKIP() << "no window manager on " << g_world->display << ": maximize and full screen are only requests";
    expect_pass("window");
}

TEST_F(Engine, FramesAreJudgedByTheirOwnOrigin) {
    if (g_world->http_base.empty()) GTEST_SKIP() << "no page server (python3)";
    expect_pass("frames");
}

TEST_F(Engine, ClearBrowsingDataRemovesCookiesAndStorage) {
    if (g_world->http_base.empty()) GTEST_SKIP() << "no page server (python3)";
    expect_pass("clear");
}

TEST_F(Engine, ClearBrowsingDataFromTheMainThread) {
    if (g_world->http_base.empty()) GTEST_SKIP() << "no page server (python3)";
    expect_pass("clearmain");
}

TEST_F(Engine, CookiesAndStorageOutliveARestart) {
    if (g_world->http_base.empty()) GTEST_SKIP() << "no page server (python3)";
    // Both runs name the same home, so the second process finds the web data the first left on
    // disk. The first check is an ASSERT because the second run proves nothing if storing failed.
    Outcome first = run_scenario("persistset", "persist-home");
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    Outcome second = run_scenario("persistcheck", "persist-home");
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_NE(second.out.find("RESULT ok: check"), std::string::npos) << second.out << second.err;
}

TEST_F(Engine, ExitGivesTheRequestedStatus) {
    Outcome o = run_scenario("exit");
    // 7 differs from the plain success and failure codes 0 and 1, so it can only pass if the
    // requested status was carried through.
    EXPECT_EQ(o.status, 7) << o.err;
}

TEST_F(Engine, LastWindowClosedEndsTheLoopWithZero) {
    // A call still pending when the window goes is answered into the void, not a crash.
    Outcome o = run_scenario("lastclose");
    EXPECT_EQ(o.status, 0) << o.err;
}

TEST_F(Engine, ATaskThatGoesOnAfterTheLoopEndedIsRefusedNotCrashed) {
    // A command task still running when run() has returned asks the
    // application for a window, a new window, an event and a post.
    expect_pass("afterloop");
}

TEST_F(Engine, FailedSetupIsReportedAndEndsWithFailure) {
    Outcome o = run_scenario("setupfail");
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("set-up failed: boom"), std::string::npos) << o.err;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Must be set before RUN_ALL_TESTS, since the fixture and run_scenario() use the pointer
    // without a null check.
    g_world = new World;
    ::testing::AddGlobalTestEnvironment(g_world);  // gtest owns it
    return RUN_ALL_TESTS();
}
