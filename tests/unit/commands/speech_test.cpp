/*
 * Checks how a speaking rate, a language tag and a text become the arguments of spd-say, and when
 * that program is run at all. The argument rules are tables without any process. The fixture
 * replaces PATH with a folder of its own, where a recording program stands in for spd-say, and the
 * tests compare the log of its runs. Speaking gives two runs, a cancel with "-C" and then the
 * text, while stopping gives just the cancel.
 */
#include "src/main/speech.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using testing_support::read_runs;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::wait_until;
using testing_support::write_recording_program;

using Runs = std::vector<std::vector<std::string>>;

TEST(SpeechArgs, RateTable) {
    struct Row {
        float rate;
        const char* expected;
    };
    // The rows agree with (rate - 1) * 100, rounded and then held between -90 and 100. 1.125 gives
    // 12.5 and so 13, 0.875 gives -12.5 and so -13; 3.0 would give 200 and is held at 100, 0.05
    // would give -95 and is held at -90.
    const Row rows[] = {
        {1.0f, "0"},   {0.5f, "-50"}, {1.25f, "25"}, {2.0f, "100"}, {3.0f, "100"}, {0.1f, "-90"},
        {0.05f, "-90"}, {0.0f, "-90"}, {-1.0f, "-90"}, {1.125f, "13"}, {0.875f, "-13"}, {1.999f, "100"},  // halves away from zero
        {1e30f, "100"}, {-1e30f, "-90"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rate);
        EXPECT_EQ(shell::speech_rate_arg(row.rate), row.expected);
    }
}

TEST(SpeechArgs, LanguageTable) {
    struct Row {
        const char* lang;
        const char* expected;
    };
    // What counts is the part before the first "-" or "_", with its letter case kept. It must
    // consist of ASCII letters alone: a digit, blank or line break in it gives an empty result, so
    // "fa\nx-IR" is not shortened to "fa".
    const Row rows[] = {
        {"fa-IR", "fa"}, {"en_US", "en"}, {"de", "de"}, {"-x", ""}, {"", ""}, {"zh_Hant-TW", "zh"},
        {"pt-BR_x", "pt"}, {"en\r\nSET all RATE 100", ""}, {"fa\nx-IR", ""}, {"d e", ""},
        {"\xD9\x81\xD8\xA7", ""}, {"e1", ""}, {"EN-us", "EN"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lang);
        EXPECT_EQ(shell::speech_lang_arg(row.lang), row.expected);
    }
}

// PATH holds only a folder of our own: `which` and, when a test puts it
// there, a stand-in `spd-say` that records every run.
class SpeechTest : public ::testing::Test {
protected:
    SpeechTest() : m_path("PATH", m_bin.path()) {
        std::filesystem::create_symlink(which_program(), m_bin.file("which"));
    }

    // Looks at absolute paths because PATH is already replaced when the constructor body calls
    // this. If neither can be executed, the link is made to the first one anyway, as creating a
    // link does not need its target.
    static std::string which_program() {
        for (const char* p : {"/usr/bin/which", "/bin/which"}) {
            if (::access(p, X_OK) == 0) return p;
        }
        return "/usr/bin/which";
    }

    void install_speech() { write_recording_program(m_bin.path(), "spd-say", log()); }
    void remove_speech() { std::filesystem::remove(m_bin.file("spd-say")); }
    std::string log() const { return m_tmp.file("spd-say.log"); }
    Runs runs() const { return read_runs(log()); }
    void clear_log() { std::filesystem::remove(log()); }

    // The cancel run is waited for; the speaking run is not, so wait for it.
    Runs speak_and_collect(const std::string& text, const std::optional<std::string>& lang, float rate) {
        // Old records would count towards the two runs waited for below, so the log goes first.
        clear_log();
        auto r = shell::tts_speak(text, lang, rate);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
        EXPECT_TRUE(wait_until([&] { return runs().size() >= 2; }));
        return runs();
    }

    // The order of these members matters: m_bin must exist before m_path puts its path into PATH,
    // and on the way out PATH is restored before the folders are removed.
    TempDir m_tmp;
    TempDir m_bin;
    ScopedEnv m_path;
};

TEST_F(SpeechTest, BackendFollowsPath) {
    EXPECT_EQ(shell::tts_backend(), std::nullopt);
    install_speech();
    EXPECT_EQ(shell::tts_backend(), std::optional<std::string>("spd-say"));
}

TEST_F(SpeechTest, SpeakCancelsThenSpeaksCutText) {
    install_speech();
    const std::string ascii = std::string(400, 'a') + "b";
    std::string persian;
    for (int i = 0; i < 400; ++i) persian += "\xD8\xB4";  // two bytes each

    struct Row {
        const char* name;
        std::string text;
        std::optional<std::string> lang;
        float rate;
        std::vector<std::string> spoken;
    };
    // Both long texts have 401 characters. The second is 802 bytes and is cut to 800, so the limit
    // counts characters and not bytes. No language leaves out "-l", while one that cleans to
    // nothing still passes "-l" with an empty argument. "--" comes only before a text that starts
    // with a dash.
    const Row rows[] = {
        {"401 characters are cut to 400", ascii, "fa-IR", 1.0f, {"-r", "0", "-l", "fa", std::string(400, 'a')}},
        {"400 two-byte letters stay whole", persian + "\xD8\xB4", std::nullopt, 0.5f, {"-r", "-50", persian}},
        {"text is passed untrimmed", "  hi\n", "en_US", 3.0f, {"-r", "100", "-l", "en", "  hi\n"}},
        {"empty language is still given", "x", "", 1.25f, {"-r", "25", "-l", "", "x"}},
        {"a leading dash is not an option", "-e now", "-x", 0.0f, {"-r", "-90", "-l", "", "--", "-e now"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Runs got = speak_and_collect(row.text, row.lang, row.rate);
        // Fatal on purpose: the lines below index both runs.
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], std::vector<std::string>{"-C"});
        EXPECT_EQ(got[1], row.spoken);
    }
}

// The speaking run is not waited for, so an empty log right after the blank texts would prove
// little. The real text that follows gives the test something to wait for.
TEST_F(SpeechTest, BlankTextRunsNothing) {
    install_speech();
    EXPECT_TRUE(shell::tts_speak(" \n\t\xE2\x80\x83\r ", "fa-IR", 1.0f).ok());
    EXPECT_TRUE(shell::tts_speak("", std::nullopt, 1.0f).ok());
    // A real text afterwards: its two runs are the only ones in the log.
    Runs got = speak_and_collect("ok", std::nullopt, 1.0f);
    EXPECT_EQ(got, (Runs{{"-C"}, {"-r", "0", "ok"}}));
}

TEST_F(SpeechTest, StopCancels) {
    shell::tts_stop();  // no backend: nothing, no failure
    EXPECT_TRUE(runs().empty());
    install_speech();
    shell::tts_stop();
    // Read without waiting, which works because the cancel run has ended by the time tts_stop
    // returns.
    EXPECT_EQ(runs(), Runs{{"-C"}});
}

TEST_F(SpeechTest, MissingBackend) {
    auto r = shell::tts_speak("hello", std::nullopt, 1.0f);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "no tts backend");
}

// The availability memo lives for the whole process, so each of these runs
// in a fresh process of its own.
#define EXPECT_IN_CHILD(body)                                                   \
    do {                                                                        \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                         \
        EXPECT_EXIT({ body; std::fflush(stderr); ::_exit(0); }, ::testing::ExitedWithCode(0), ""); \
    } while (0)

// A failed gtest assertion inside the child would not reach the parent. The condition is turned
// into exit status 1 instead, which the ExitedWithCode(0) above rejects.
#define CHILD_CHECK(cond)                                                      \
    do {                                                                       \
        if (!(cond)) {                                                         \
            std::fprintf(stderr, "check failed: %s\n", #cond);                 \
            ::_exit(1);                                                        \
        }                                                                      \
    } while (0)

TEST_F(SpeechTest, AvailabilityIsProbedOnceWhenAbsent) {
    // In the threadsafe style the child runs this test again from its start, so it has a fixture
    // and folders of its own. The body is a single macro argument: a comma in it must stand inside
    // parentheses. The final count of 3 is one run from tts_stop and two from tts_speak.
    EXPECT_IN_CHILD({
        CHILD_CHECK(!shell::tts_available());
        install_speech();
        CHILD_CHECK(!shell::tts_available());  // remembered
        // Speak and stop look again and find it.
        shell::tts_stop();
        CHILD_CHECK(runs() == Runs{{"-C"}});
        CHILD_CHECK(shell::tts_speak("hi", std::nullopt, 1.0f).ok());
        CHILD_CHECK(wait_until([&] { return runs().size() == 3; }));
    });
}

TEST_F(SpeechTest, AvailabilityIsProbedOnceWhenPresent) {
    // Installed before the first probe, so the remembered answer is "present". The empty log at
    // the end also shows that probing does not run spd-say.
    install_speech();
    EXPECT_IN_CHILD({
        CHILD_CHECK(shell::tts_available());
        remove_speech();
        CHILD_CHECK(shell::tts_available());  // remembered
        auto r = shell::tts_speak("hi", std::nullopt, 1.0f);
        CHILD_CHECK(!r.ok() && r.error().message == "no tts backend");
        shell::tts_stop();
        CHILD_CHECK(runs().empty());
    });
}

}  // namespace
