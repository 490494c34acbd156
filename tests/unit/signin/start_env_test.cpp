// The start step's early set-up (`prepare_start_step`) runs on a helper thread
// while the main thread goes on with start-up, and GTK's initialisation changes
// the environment (it unsets DESKTOP_STARTUP_ID). glibc's getenv is not safe
// against a concurrent setenv/unsetenv, so the helper must take everything it
// needs from the environment before it starts and read none of it itself.
//
// This program replaces the C library's environment functions with its own
// (an executable's definitions come before the shared libraries' for every
// library that calls them: GLib, libsecret, libcurl, OpenSSL, ...) and notes
// which thread calls them. It runs the whole start step for real inside the
// test world: keyring on the world's session bus, a stored shared record,
// refresh and ticket over TLS to the fake service.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/world_server.h"

#include "config/settings.h"
#include "signwell/src/net/record.h"
#include "src/signin/signin.h"

extern char** environ;

namespace {

pid_t thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

const pid_t g_main_thread = thread_id();  // static initialisation runs on the main thread
std::atomic<bool> g_watching{false};

struct Call {
    bool main_thread;
    std::string what;  // "getenv NAME", "unsetenv NAME", ...
};

std::mutex g_calls_mutex;
std::vector<Call> g_calls;

void note(const char* op, const char* name) {
    if (!g_watching.load()) return;
    Call call{thread_id() == g_main_thread, std::string(op) + " " + (name ? name : "(null)")};
    std::lock_guard<std::mutex> hold(g_calls_mutex);
    g_calls.push_back(std::move(call));
}

char* find_in_environment(const char* name) {
    if (!name || !environ) return nullptr;
    size_t n = std::strlen(name);
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
    return nullptr;
}

template <typename Fn>
Fn next_definition(const char* symbol) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, symbol));
}

std::vector<std::string> calls(bool main_thread) {
    std::lock_guard<std::mutex> hold(g_calls_mutex);
    std::vector<std::string> out;
    for (const Call& c : g_calls)
        if (c.main_thread == main_thread) out.push_back(c.what);
    return out;
}

}  // namespace

// ---- The environment functions, watched -----------------------------------------------

extern "C" {

char* getenv(const char* name) {
    note("getenv", name);
    return find_in_environment(name);
}

char* secure_getenv(const char* name) {
    note("secure_getenv", name);
    return ::getauxval(AT_SECURE) ? nullptr : find_in_environment(name);
}

int setenv(const char* name, const char* value, int overwrite) {
    note("setenv", name);
    static auto real = next_definition<int (*)(const char*, const char*, int)>("setenv");
    return real(name, value, overwrite);
}

int unsetenv(const char* name) {
    note("unsetenv", name);
    static auto real = next_definition<int (*)(const char*)>("unsetenv");
    return real(name);
}

int putenv(char* text) {
    note("putenv", text);
    static auto real = next_definition<int (*)(char*)>("putenv");
    return real(text);
}

}  // extern "C"

namespace {

const std::string kStart = std::string(settings::kPanelOrigin) + "/app/marblecove?standalone=1&sv=1.0.0.13";

// Stores the shared record with the keyring's own client, so that nothing of
// this process has talked to the keyring before the step.
void store_record_from_outside(const std::string& record) {
    std::string command = std::string("secret-tool store --label=rig service '") + settings::kServiceId +
                          "' username shared target default";
    FILE* p = ::popen(command.c_str(), "w");
    ASSERT_NE(p, nullptr);
    std::fwrite(record.data(), 1, record.size(), p);
    ASSERT_EQ(::pclose(p), 0);
}

TEST(StartHelper, ReadsNoEnvironmentAndTheStepUsesWhatItPrepared) {
    auto record = signwell::SharedRecord::create("user-7", "stored-refresh-token-000001");
    ASSERT_TRUE(record);
    store_record_from_outside(record->to_json());
    world::set_routes(world::json::array({
        world::route("/api/auth/refresh",
                     {{"json", {{"token", "access-1"}, {"refreshToken", "renewed-refresh-token-00002"}}}}),
        world::route("/api/sso/ticket", {{"json", {{"ticket", "ticket-0123456789abcdef"}}}}),
    }));
    ASSERT_EQ(::unsetenv("TAVRO_SHARED_SIGNIN"), 0);  // shared sign-in on
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    ASSERT_NE(std::getenv("SSL_CERT_FILE"), nullptr);

    g_watching = true;
    shell::prepare_start_step();
    size_t before_step = calls(true).size();
    // The rest of start-up on the main thread meanwhile: the context build,
    // and gtk_init, which unsets DESKTOP_STARTUP_ID. Half a second gives the
    // helper time for all of its work (keyring session, then TLS), as the
    // shell's start-up does.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until) {
        ::setenv("DESKTOP_STARTUP_ID", "rig-start", 1);
        ::unsetenv("DESKTOP_STARTUP_ID");
    }
    // The step waits for the helper under the device lock before it reads the
    // record, so the helper's work is done when it returns.
    shell::StartOutcome out = shell::run_start_step(kStart);
    g_watching = false;

    // The whole step ran: keyring read and store, refresh and ticket over TLS.
    EXPECT_EQ(out.kind, shell::StartOutcome::Kind::HandOff);

    std::vector<std::string> off_main = calls(false);
    EXPECT_TRUE(off_main.empty()) << "environment used off the main thread: " << ::testing::PrintToString(off_main);

    // The keyring connection and the trust store were made from what was read
    // before the helper started (the trust store by whichever thread needs it
    // first, from the sources read then): the step found both made, or made
    // them from those, and looked nothing up again.
    std::vector<std::string> main_calls = calls(true);
    std::vector<std::string> in_step(main_calls.begin() + static_cast<std::ptrdiff_t>(before_step), main_calls.end());
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "SECRET_SERVICE_BUS_NAME", "SSL_CERT_FILE", "SSL_CERT_DIR"})
        for (const std::string& c : in_step) EXPECT_EQ(c.find(name), std::string::npos) << c;
}

}  // namespace

int main(int argc, char** argv) {
    // Never against the desktop's own keyring or network: only inside the test world.
    if (!find_in_environment("RIG_DIR")) {
        std::fprintf(stderr, "start_env_test: run it inside tests/rig/world.sh\n");
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
