// The sign-in start step on loopback: how long it takes with a stored shared
// record (device lock, keyring read, refresh, keyring store, ticket), where the
// time goes, and how many TCP connections (and so TLS handshakes) it opens.
//
//   bench/signin/run.sh BUILD_DIR [RUNS]     (inside the test world)
//
// Three ways of running the step, each RUNS times with a freshly stored record
// (stored by this driver process, not timed):
//   cold: a fresh process per run, as in the shell, where the step runs once per
//         process and pays for the D-Bus connection, the Secret Service session
//         and the trust store itself;
//   prepared: cold, but with `prepare_start_step` called at process start, as the
//         shell can do before its GUI toolkit and web engine are up;
//   warm: repeated in this one process, after those are set up.
// "step" is the shell's own `run_start_step`; "parts" is the same sequence of
// library calls with a clock read around each of them.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/settings.h"
#include "platform/http/client.h"
#include "signwell/src/net/device.h"
#include "signwell/src/net/record.h"
#include "signwell/src/net/service.h"
#include "signwell/src/net/signout.h"
#include "signwell/src/net/vault.h"
#include "signwell/src/url/handoff.h"
#include "src/signin/signin.h"

extern char** environ;

namespace {

using json = nlohmann::json;

double now_us() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

const std::string kStartAddress = std::string(settings::kPanelOrigin) + "/app/marblecove";
const std::string kToken = "rt-" + std::string(30, 'K');

// ---- connections seen by the kernel ----------------------------------------------

// The client-side ports of every TCP socket to or from port 443 on this network
// namespace (the world's), in any state; a closed connection stays listed in
// TIME_WAIT on the side that closed first, so each connection of a run is seen.
std::set<unsigned> tls_peer_ports() {
    std::set<unsigned> ports;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote;
            fields >> slot >> local >> remote;
            auto port_of = [](const std::string& addr) -> unsigned {
                auto colon = addr.rfind(':');
                return colon == std::string::npos ? 0 : std::stoul(addr.substr(colon + 1), nullptr, 16);
            };
            unsigned lp = port_of(local), rp = port_of(remote);
            if (rp == 443) ports.insert(lp);
            else if (lp == 443 && rp != 0) ports.insert(rp);
        }
    }
    return ports;
}

size_t new_ports(const std::set<unsigned>& before) {
    size_t n = 0;
    for (unsigned p : tls_peer_ports()) n += before.count(p) == 0;
    return n;
}

// ---- one run ---------------------------------------------------------------------

bool store_fresh_record() {
    auto record = signwell::SharedRecord::create("user-1", kToken);
    if (!record) return false;
    return static_cast<bool>(signwell::vault_store(signwell::vault_entry_ids(), record->to_json()));
}

// The shell's start step, timed whole.
json run_step() {
    auto before = tls_peer_ports();
    double t0 = now_us();
    shell::StartOutcome out = shell::run_start_step(kStartAddress);
    double t1 = now_us();
    return json{{"total", (t1 - t0) / 1000},
                {"handoff", out.kind == shell::StartOutcome::Kind::HandOff},
                {"tcp", new_ports(before)}};
}

// The same calls in the same order, each timed.
json run_parts() {
    auto before = tls_peer_ports();
    json r;
    bool ok = false;
    long conns = 0;
    double t0 = now_us(), t = t0;
    auto lap = [&](const char* name) {
        double n = now_us();
        r[name] = (n - t) / 1000;
        t = n;
    };
    {
        // As the start step does it: the Secret Service session is set up on a
        // helper thread while this one builds the context, prepares TLS and
        // takes the lock; "session wait" is what is left of it after those.
        auto store_ready = std::async(std::launch::async, [ids = signwell::vault_entry_ids()] {
            (void)signwell::open_vault_entry(ids);
        });
        signwell::SigninContext ctx = signwell::make_signin_context();
        lap("context");
        http::prepare_tls();
        lap("tls prep");
        (void)signwell::read_signed_out_at(ctx.dir);
        auto lock = signwell::acquire_device_lock(ctx.dir, ctx.lock_wait);
        lap("lock");
        store_ready.wait();
        lap("session wait");
        if (lock) {
            auto stored = signwell::read_shared_record(ctx.vault);
            lap("read");
            if (stored && stored->has_value()) {
                auto renewed = signwell::refresh_session(*ctx.client, (*stored)->refresh_token);
                lap("refresh");
                if (renewed) {
                    auto next = signwell::SharedRecord::create((*stored)->user_id, renewed->refresh_token);
                    bool stored_ok = next && signwell::vault_store(ctx.vault, next->to_json());
                    lap("store");
                    if (stored_ok) {
                        auto ticket = signwell::request_ticket(*ctx.client, renewed->token);
                        lap("ticket");
                        if (ticket) {
                            std::string url = signwell::session_url(*ticket, signwell::normalize_next_path(kStartAddress));
                            ok = !url.empty();
                        }
                    }
                }
            }
            lock->release();
            lap("release");
        }
        conns = ctx.client->connections_opened();
    }
    lap("teardown");
    r["total"] = (t - t0) / 1000;
    r["handoff"] = ok;
    r["client_connections"] = conns;
    r["tcp"] = new_ports(before);
    return r;
}

// How long the shell takes from exec to its set-up hook (GUI toolkit, web
// context), standing in for the time that `prepare_start_step` has to work in.
constexpr useconds_t kStartupPauseUs = 100'000;

json run_mode(const std::string& mode) {
    if (mode == "prepared") {
        shell::prepare_start_step();
        ::usleep(kStartupPauseUs);
        return run_step();
    }
    return mode == "step" ? run_step() : run_parts();
}

// ---- the driver ------------------------------------------------------------------

// One cold run: this program again as a fresh process, one run, its JSON line.
json cold_run(const std::string& self, const std::string& mode, bool quiet) {
    int fds[2];
    if (::pipe(fds) != 0) return json{};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string flag = "--child=" + mode;
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(flag.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while (rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (rc == 0) ::waitpid(pid, &status, 0);
    json r = json::parse(out, nullptr, false);
    return r.is_discarded() ? json{} : r;
}

struct Stats {
    double median = 0, p10 = 0, p90 = 0, min = 0, max = 0;
    size_t n = 0;
};

Stats stats_of(std::vector<double> v) {
    Stats s;
    s.n = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)]; };
    s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    s.p10 = at(0.1);
    s.p90 = at(0.9);
    s.min = v.front();
    s.max = v.back();
    return s;
}

void print_row(const char* label, const std::vector<json>& runs, const char* key) {
    std::vector<double> v;
    for (const json& r : runs)
        if (r.contains(key) && r[key].is_number()) v.push_back(r[key].get<double>());
    Stats s = stats_of(v);
    if (!s.n) {
        std::printf("  %-22s %8s\n", label, "-");
        return;
    }
    std::printf("  %-22s %8.2f   p10 %7.2f  p90 %7.2f  min %7.2f  max %7.2f   (n=%zu)\n", label, s.median,
                s.p10, s.p90, s.min, s.max, s.n);
}

void print_counts(const std::vector<json>& runs) {
    std::map<std::string, std::map<long, int>> seen;
    int handoffs = 0;
    for (const json& r : runs) {
        handoffs += r.value("handoff", false);
        for (const char* key : {"tcp", "client_connections"})
            if (r.contains(key)) seen[key][r[key].get<long>()]++;
    }
    std::printf("  hand-offs %d/%zu", handoffs, runs.size());
    for (auto& [key, counts] : seen) {
        std::printf("; %s:", key == "tcp" ? "TCP connections (kernel)" : "connections opened (client)");
        for (auto& [value, times] : counts) std::printf(" %ld in %d runs", value, times);
    }
    std::printf("\n");
}

void report(const char* title, const std::vector<json>& runs, bool parts) {
    std::printf("%s (ms: median, spread)\n", title);
    if (parts) {
        for (const char* key : {"context", "tls prep", "lock", "session wait", "read", "refresh", "store", "ticket", "release", "teardown"})
            print_row(key, runs, key);
    }
    print_row(parts ? "total (sum of parts)" : "start step", runs, "total");
    print_counts(runs);
}

int driver(const std::string& self, int runs, bool quiet, const std::string& json_out) {
    if (!std::getenv("RIG_DIR")) {
        std::fprintf(stderr, "signin_bench: run inside the test world: bench/signin/run.sh BUILD_DIR\n");
        return 2;
    }
    if (!store_fresh_record()) {
        std::fprintf(stderr, "signin_bench: cannot store a shared record in the keyring\n");
        return 1;
    }
    // One warm-up process (page cache of the libraries and the bundle), not counted.
    store_fresh_record();
    (void)cold_run(self, "step", quiet);

    std::map<std::string, std::vector<json>> results;
    for (int i = 0; i < runs; i++) {
        for (const char* mode : {"step", "parts", "prepared"}) {
            store_fresh_record();
            results[std::string("cold ") + mode].push_back(cold_run(self, mode, quiet));
        }
    }
    // Warm runs: the step's log lines would fill the terminal.
    int saved = ::dup(STDERR_FILENO);
    if (quiet) {
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDERR_FILENO);
            ::close(null);
        }
    }
    store_fresh_record();
    (void)run_step();  // sets up this process's D-Bus connection, session and trust store
    for (int i = 0; i < runs; i++) {
        for (const char* mode : {"step", "parts"}) {
            store_fresh_record();
            results[std::string("warm ") + mode].push_back(run_mode(mode));
        }
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    std::printf("sign-in start step on loopback, %d runs per row, stored record renewed each run\n\n", runs);
    report("cold, a fresh process per run: the shell's start step", results["cold step"], false);
    report("cold, a fresh process per run: the same calls timed one by one", results["cold parts"], true);
    report("cold, with prepare_start_step at process start, 100 ms before the step", results["cold prepared"],
           false);
    report("warm, repeated in one process: the shell's start step", results["warm step"], false);
    report("warm, repeated in one process: the same calls timed one by one", results["warm parts"], true);
    std::vector<double> cold;
    for (const json& r : results["cold step"])
        if (r.contains("total")) cold.push_back(r["total"].get<double>());
    Stats s = stats_of(cold);
    std::vector<double> prepared;
    for (const json& r : results["cold prepared"])
        if (r.contains("total")) prepared.push_back(r["total"].get<double>());
    std::printf("\nstart step (cold): median %.2f ms; prepared at process start: median %.2f ms; target 20 ms\n",
                s.median, stats_of(prepared).median);

    if (!json_out.empty()) {
        json all;
        for (auto& [k, v] : results) all[k] = v;
        std::ofstream(json_out) << all.dump(1) << "\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 20;
    bool quiet = true;
    std::string child, json_out;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a.rfind("--child=", 0) == 0) child = a.substr(8);
        else if (a.rfind("--runs=", 0) == 0) runs = std::max(1, std::atoi(a.c_str() + 7));
        else if (a.rfind("--json=", 0) == 0) json_out = a.substr(7);
        else if (a == "--verbose") quiet = false;
        else {
            std::fprintf(stderr, "usage: signin_bench [--runs=N] [--json=FILE] [--verbose]\n");
            return 2;
        }
    }
    if (!child.empty()) {
        std::printf("%s\n", run_mode(child).dump().c_str());
        return 0;
    }
    return driver("/proc/self/exe", runs, quiet, json_out);
}
