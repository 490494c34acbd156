// The sign-in switch and the sign-out check, without a display or a keyring.

#include <gtest/gtest.h>

#include <latch>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "signwell/src/net/device.h"
#include "src/signin/signin.h"

namespace fs = std::filesystem;

namespace {

struct SwitchCase {
    const char* name;
    std::optional<std::string> value;  // none: unset
    bool on;
};

const SwitchCase kSwitchCases[] = {
    {"unset", std::nullopt, true},
    {"empty", "", true},
    {"one", "1", true},
    {"false", "false", true},
    {"double zero", "00", true},
    {"zero then word", "0 1", true},
    {"zero", "0", false},
    {"blank then zero", " 0", false},
    {"zero then line feed", "0\n", false},
    {"zero in tabs and no-break spaces", "\t0\xc2\xa0", false},
    {"blank only", "  ", true},
    {"zero with a zero-width joiner (not white space)", "0\xe2\x80\x8d", true},
};

TEST(SharedSigninSwitch, ValueTable) {
    for (const SwitchCase& c : kSwitchCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::shared_signin_switch(c.value), c.on);
    }
}

TEST(SharedSigninSwitch, ReadsTheEnvironmentAtEveryCall) {
    for (const SwitchCase& c : kSwitchCases) {
        SCOPED_TRACE(c.name);
        if (c.value) ::setenv(shell::kSharedSigninVar, c.value->c_str(), 1);
        else ::unsetenv(shell::kSharedSigninVar);
        EXPECT_EQ(shell::shared_signin_enabled(), c.on);
    }
    // A value that is not UTF-8 counts as unset.
    ::setenv(shell::kSharedSigninVar, "\xff", 1);
    EXPECT_TRUE(shell::shared_signin_enabled());
    ::unsetenv(shell::kSharedSigninVar);
}

// A private sign-in directory, with the marker written by hand.
class SignoutCheck : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("signin-check-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        ::setenv("TAVRO_SIGNIN_DIR", m_dir.c_str(), 1);
        shell::last_seen_signout.store(0);
    }
    void TearDown() override {
        ::unsetenv("TAVRO_SIGNIN_DIR");
        fs::remove_all(m_dir);
    }
    void write_marker(const std::string& text) { std::ofstream(m_dir / "signed-out-at") << text; }

    // One check on a window that is gone: its log, and what it answered.
    std::string check(bool* go_on = nullptr) {
        ::testing::internal::CaptureStderr();
        bool r = shell::check_signed_out_elsewhere(webshell::Window(), "https://panel.invalid/app");
        if (go_on) *go_on = r;
        return ::testing::internal::GetCapturedStderr();
    }

    fs::path m_dir;
};

const char kElsewhereLine[] =
    "[tavro-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall\n";

TEST_F(SignoutCheck, NothingHappensWithoutANewerStamp) {
    struct Row {
        const char* name;
        const char* marker;  // none: no marker file
        int64_t seen;
    };
    const Row rows[] = {
        {"no marker", nullptr, 0},
        {"marker equal to the seen stamp", "1700000000000", 1700000000000},
        {"marker older than the seen stamp (clock set back)", "1600000000000", 1700000000000},
        {"marker that is not a number", "soon", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(m_dir / "signed-out-at");
        if (row.marker) write_marker(row.marker);
        shell::last_seen_signout.store(row.seen);
        EXPECT_EQ(check(), "");
        EXPECT_EQ(shell::last_seen_signout.load(), row.seen);
    }
}

TEST_F(SignoutCheck, NewerStampIsActedOnOnceAndAGoneWindowEndsTheWatch) {
    shell::last_seen_signout.store(1700000000000);
    write_marker("1700000000001\n");
    bool go_on = true;
    EXPECT_EQ(check(&go_on), kElsewhereLine);
    EXPECT_EQ(shell::last_seen_signout.load(), 1700000000001);
    EXPECT_FALSE(go_on);  // the window is gone: the navigation cannot be made
    // The same stamp again: nothing more.
    go_on = true;
    EXPECT_EQ(check(&go_on), "");
    EXPECT_FALSE(go_on);  // and without a web view, watching ends
}

// The focus handler on its own (no watcher thread runs here): a focus gain
// checks the marker at once and acts on a new stamp; every other event,
// losing the focus included, checks nothing.
TEST_F(SignoutCheck, FocusGainActsOnANewMarker) {
    using Kind = webshell::WindowEvent::Kind;
    auto on_event = shell::recheck_signin_on_focus(webshell::Window(), "https://panel.invalid/app");
    auto handle = [&](webshell::WindowEvent e) {
        ::testing::internal::CaptureStderr();
        on_event(e);
        return ::testing::internal::GetCapturedStderr();
    };
    struct Row {
        const char* name;
        webshell::WindowEvent event;
        bool acts;
    };
    const Row rows[] = {
        {"focus lost", {Kind::Focused, false}, false},
        {"resized", {Kind::Resized, true}, false},
        {"moved", {Kind::Moved, true}, false},
        {"close requested", {Kind::CloseRequested, true}, false},
        {"destroyed", {Kind::Destroyed, true}, false},
        {"other", {Kind::Other, true}, false},
        {"focus gained", {Kind::Focused, true}, true},
    };
    int64_t stamp = 1700000000000;
    shell::last_seen_signout.store(stamp);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_marker(std::to_string(++stamp) + "\n");  // a sign-out elsewhere since the last check
        EXPECT_EQ(handle(row.event), row.acts ? kElsewhereLine : "");
        if (row.acts) EXPECT_EQ(shell::last_seen_signout.load(), stamp);
        else EXPECT_LT(shell::last_seen_signout.load(), stamp);
    }
    // The marker is read anew at every gain: the same stamp again does nothing,
    // the next one is acted on.
    EXPECT_EQ(handle({Kind::Focused, true}), "");
    write_marker(std::to_string(++stamp) + "\n");
    EXPECT_EQ(handle({Kind::Focused, true}), kElsewhereLine);
    EXPECT_EQ(shell::last_seen_signout.load(), stamp);
}

TEST_F(SignoutCheck, OverlappingChecksActOncePerStamp) {
    // Rounds of eight checks released together on a new stamp each: every
    // stamp is acted on by exactly one of them.
    constexpr int kRounds = 200, kThreads = 8;
    int64_t stamp = signwell::now_ms();
    ::testing::internal::CaptureStderr();
    for (int round = 0; round < kRounds; ++round) {
        write_marker(std::to_string(++stamp));
        std::latch go(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&go] {
                go.arrive_and_wait();
                (void)shell::check_signed_out_elsewhere(webshell::Window(), "https://x.invalid/");
            });
        for (auto& t : threads) t.join();
    }
    std::string log = ::testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = log.find(kElsewhereLine); at != std::string::npos; at = log.find(kElsewhereLine, at + 1)) ++lines;
    EXPECT_EQ(lines, size_t(kRounds));
    EXPECT_EQ(shell::last_seen_signout.load(), stamp);
}

}  // namespace
