// The start step and the sign-in jobs against a real keyring (gnome-keyring on
// the world's session bus) and the world's fake sign-in service over real TLS.
// Each test sets the service's answers in $RIG_DIR/routes.json and reads what
// it received from $RIG_DIR/requests.jsonl.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/world_server.h"

#include "config/settings.h"
#include "signwell/src/net/device.h"
#include "signwell/src/net/record.h"
#include "signwell/src/net/vault.h"
#include "signwell/src/url/handoff.h"
#include "src/signin/signin.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The two tokens differ so that a test can tell a renewed record from an untouched one. Both have
// 27 characters and no blanks; a token of 15 characters or one with a blank cannot be stored, as
// the failure rows below show.
const std::string kOldToken = "stored-refresh-token-000001";
const std::string kNewToken = "renewed-refresh-token-00002";
// The address handed to the start step. Outcomes other than a hand-off must return it unchanged; a
// hand-off carries its path and query in the "next" parameter.
const std::string kStart = std::string(settings::kPanelOrigin) + "/app/marblecove?standalone=1&sv=1.0.0.13";

using world::rig_dir;

using world::requests;
using world::route;
using world::set_routes;

// Returns the command's whole standard output. Its exit status and error text are dropped, so a
// command that fails without output reads the same as one that found nothing: "".
std::string shell_out(const std::string& command) {
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return {};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// These attributes go through the shell, hence the quotes around the service id. They must select
// the same item as vault_entry_ids(), since tests store through the vault and read back with
// secret-tool.
std::string item_attrs() {
    return std::string("service '") + settings::kServiceId + "' username shared target default";
}

// The stored secret as any Secret Service client sees it ("" when there is no item).
std::string stored_secret() { return shell_out("secret-tool lookup " + item_attrs()); }

// Fresh state for each test: no routes, no keyring item, an unused sign-in directory and no
// sign-out seen. The start-step and job suites share it under the aliases Start and Jobs, and the
// helpers read back what a call left in the keyring, the request log and the directory.
class Live : public ::testing::Test {
protected:
    void SetUp() override {
        set_routes(json::array());
        (void)shell_out("secret-tool clear " + item_attrs());
        // Static because gtest builds a new fixture object for each test: the directories become
        // signin-1, signin-2 and so on. The directory is only named here, not created, so tests
        // can take its existence as a sign that the lock was tried.
        static int n = 0;
        m_dir = rig_dir() + "/signin-" + std::to_string(++n);
        ::setenv("TAVRO_SIGNIN_DIR", m_dir.c_str(), 1);
        ::unsetenv("TAVRO_SHARED_SIGNIN");
        // This value belongs to the whole process, so without the reset a stamp seen by an earlier
        // test would carry over.
        shell::last_seen_signout.store(0);
        // The request log keeps the entries of earlier tests. With 12 requests already logged,
        // sent() starts at index 12.
        m_since = requests().size();
    }
    void TearDown() override { set_routes(json::array()); }

    // Stores a record as another shell would have; its JSON text.
    std::string store_record(const std::string& user = "user-7", const std::string& token = kOldToken) {
        auto rec = signwell::SharedRecord::create(user, token);
        EXPECT_TRUE(rec);
        EXPECT_TRUE(signwell::vault_store(signwell::vault_entry_ids(), rec->to_json()));
        return rec->to_json();
    }

    // Two layers are unfolded here: a failed read is reported as a test failure, while a
    // successful read without a record is plain nullopt. EXPECT is used because ASSERT returns
    // without a value and so fits only void functions.
    std::optional<signwell::SharedRecord> read_record() {
        auto r = signwell::read_shared_record(signwell::vault_entry_ids());
        EXPECT_TRUE(r);
        return r ? *r : std::nullopt;
    }

    // Requests since m_since in the order of the log, narrowed to one exact path if given. An
    // entry without a path counts as "" and matches no named path.
    std::vector<json> sent(const std::string& path = "") {
        std::vector<json> all = requests(), out;
        for (size_t i = m_since; i < all.size(); ++i)
            if (path.empty() || all[i].value("path", "") == path) out.push_back(all[i]);
        return out;
    }

    // The start step with its log.
    shell::StartOutcome start(std::string* log) {
        ::testing::internal::CaptureStderr();
        // Runs between the two capture calls so that the log holds this step's lines alone. gtest
        // allows one stderr capture at a time, so start() cannot be used inside another capture.
        shell::StartOutcome out = shell::run_start_step(kStart);
        *log = ::testing::internal::GetCapturedStderr();
        return out;
    }

    // The lock is the existence of this file, so finding it after a call means that someone still
    // holds the lock.
    bool lock_file_left() { return fs::exists(m_dir + "/device.lock"); }

    std::string m_dir;
    // Index of the first logged request that sent() looks at. SetUp places it, and a test with
    // several rows may move it forward to look at one row alone.
    size_t m_since = 0;
};

std::string own_line(const char* word) { return std::string("[tavro-signin] start: own sign-in (") + word + ")\n"; }

// ---- start step -------------------------------------------------------------------

using Start = Live;

// A record and a marker are both in place, so there is something to find at every stage. With the
// switch off, the step must end before marker, lock, keyring and network. Blanks around the 0 do
// not matter: " 0" and "0\n" switch off too.
TEST_F(Start, SwitchOffTouchesNothing) {
    std::string record = store_record();
    shell::last_seen_signout.store(0);
    fs::create_directories(m_dir);
    // A stamp above 0, so that a step which read the marker would show it in last_seen_signout.
    std::ofstream(m_dir + "/signed-out-at") << "1700000000000";
    for (const char* value : {"0", " 0", "0\n"}) {
        SCOPED_TRACE(value);
        ::setenv("TAVRO_SHARED_SIGNIN", value, 1);
        std::string log;
        auto out = start(&log);
        EXPECT_EQ(out.kind, shell::StartOutcome::Kind::Off);
        EXPECT_EQ(out.address, kStart);
        EXPECT_EQ(log, "[tavro-signin] start: off\n");
        EXPECT_EQ(shell::last_seen_signout.load(), 0);
    }
    EXPECT_FALSE(lock_file_left());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(stored_secret(), record);
}

TEST_F(Start, NoRecordTakesAndReleasesTheLockAndSendsNothing) {
    std::string log;
    auto out = start(&log);
    EXPECT_EQ(out.kind, shell::StartOutcome::Kind::OwnSignin);
    EXPECT_EQ(out.reason, shell::StartReason::NoRecord);
    EXPECT_EQ(out.address, kStart);
    EXPECT_EQ(log, own_line("no-record"));
    EXPECT_TRUE(fs::is_directory(m_dir));  // the lock was taken there
    EXPECT_FALSE(lock_file_left());
    EXPECT_TRUE(sent().empty());
}

// Follows the full chain: the stored token buys an access token and a renewed refresh token, the
// record is rewritten with the latter, the access token buys a ticket, and the ticket goes into
// the returned address.
TEST_F(Start, SuccessRenewsTheRecordAndGivesTheHandOffAddress) {
    store_record("user-7", kOldToken);
    set_routes(json::array({
        route("/api/auth/refresh", {{"json", {{"token", "access-1"}, {"refreshToken", kNewToken}}}}),
        route("/api/sso/ticket", {{"json", {{"ticket", "ticket-0123456789abcdef"}}}}),
    }));
    int64_t before = signwell::now_ms();
    std::string log;
    auto out = start(&log);
    EXPECT_EQ(out.kind, shell::StartOutcome::Kind::HandOff);
    EXPECT_EQ(log, "[tavro-signin] start: shared session \u2192 ticket hand-off\n");
    // "next" holds path and query without the origin. It is percent-encoded because its own '?'
    // and '&' would otherwise split the outer query, and "sv" would become a parameter of the
    // hand-off address.
    EXPECT_EQ(out.address, std::string(settings::kPanelOrigin) + "/api/sso/session?ticket=ticket-0123456789abcdef&next=" +
                               signwell::percent_encode("/app/marblecove?standalone=1&sv=1.0.0.13"));

    auto rec = read_record();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->user_id, "user-7");
    EXPECT_EQ(rec->refresh_token, kNewToken);
    // Proves a rewrite rather than the stamp from store_record(). Equality is allowed because the
    // renewal may fall in the same millisecond as the reading of the clock.
    EXPECT_GE(rec->updated_at, before);

    // The refresh sent the stored token, the ticket request the renewed access token.
    auto refresh = sent("/api/auth/refresh");
    ASSERT_EQ(refresh.size(), 1u);
    // The log keeps the body as a string inside its own JSON line, so it needs a second parse.
    EXPECT_EQ(json::parse(refresh[0]["body"].get<std::string>())["refreshToken"], kOldToken);
    auto ticket = sent("/api/sso/ticket");
    ASSERT_EQ(ticket.size(), 1u);
    EXPECT_EQ(ticket[0]["headers"].value("authorization", ""), "Bearer access-1");
    EXPECT_FALSE(lock_file_left());
}

TEST_F(Start, RefusedRefreshDeletesTheRecord) {
    for (int status : {401, 403}) {
        SCOPED_TRACE(status);
        // Stored again for each status, since the start in the previous round deleted the record.
        store_record();
        set_routes(json::array({route("/api/auth/refresh", {{"status", status}, {"body", "no"}})}));
        std::string log;
        auto out = start(&log);
        EXPECT_EQ(out.reason, shell::StartReason::Refused);
        EXPECT_EQ(log, own_line("refused"));
        EXPECT_EQ(out.address, kStart);
        EXPECT_EQ(stored_secret(), "");
        // A refused refresh yields no access token, so the step must stop before the ticket call.
        EXPECT_TRUE(sent("/api/sso/ticket").empty());
        // The next start finds nothing.
        auto again = start(&log);
        EXPECT_EQ(again.reason, shell::StartReason::NoRecord);
        EXPECT_EQ(log, own_line("no-record"));
        EXPECT_FALSE(lock_file_left());
    }
}

// Only 401 and 403 condemn the record. Other failures may pass, so the stored secret must stay the
// same to the byte, and no ticket may be asked for.
TEST_F(Start, RefreshThatFailsOtherwiseKeepsTheRecord) {
    struct Row {
        const char* name;
        json fields;
        shell::StartReason want;
    };
    // The 500 row carries a usable body, so the status alone must decide. The 15-character and
    // blank rows are well-formed answers whose token cannot be stored, which gives NoVault instead
    // of Offline.
    const Row rows[] = {
        {"500", {{"status", 500}, {"json", {{"token", "a"}, {"refreshToken", kNewToken}}}}, shell::StartReason::Offline},
        {"connection closed", {{"close", true}}, shell::StartReason::Offline},
        {"no refreshToken", {{"json", {{"token", "a"}}}}, shell::StartReason::Offline},
        {"refreshToken not a string", {{"json", {{"token", "a"}, {"refreshToken", 7}}}}, shell::StartReason::Offline},
        {"not JSON", {{"body", "<html>"}}, shell::StartReason::Offline},
        {"refreshToken of 15 characters", {{"json", {{"token", "a"}, {"refreshToken", std::string(15, 'r')}}}},
         shell::StartReason::NoVault},
        {"refreshToken with a blank", {{"json", {{"token", "a"}, {"refreshToken", "renewed token 0000001"}}}},
         shell::StartReason::NoVault},
        {"no answer in time", {{"silent", true}}, shell::StartReason::Offline},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string record = store_record();
        set_routes(json::array({route("/api/auth/refresh", row.fields)}));
        // Counted before the step so that m_since can be moved to it below, and the check for
        // ticket calls covers this row alone.
        size_t since = requests().size();
        std::string log;
        auto out = start(&log);
        EXPECT_EQ(out.reason, row.want);
        EXPECT_EQ(log, own_line(shell::start_reason_word(row.want)));
        EXPECT_EQ(out.address, kStart);
        EXPECT_EQ(stored_secret(), record);
        m_since = since;
        EXPECT_TRUE(sent("/api/sso/ticket").empty());
        EXPECT_FALSE(lock_file_left());
    }
}

// By the time the ticket call fails, the record already holds the renewed token. A 401 or 403
// still deletes it; after any other failure here the renewed token must remain for the next start,
// not the old one.
TEST_F(Start, TicketFailureAfterARenewal) {
    struct Row {
        const char* name;
        json fields;
        shell::StartReason want;
        bool renewed_kept;
    };
    const Row rows[] = {
        {"403", {{"status", 403}}, shell::StartReason::Refused, false},
        {"401", {{"status", 401}}, shell::StartReason::Refused, false},
        {"502", {{"status", 502}}, shell::StartReason::Offline, true},
        {"ticket too short", {{"json", {{"ticket", "short"}}}}, shell::StartReason::Offline, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Written afresh with the old token, or the renewed token kept by one row could pass for
        // the work of the next.
        store_record("user-7", kOldToken);
        set_routes(json::array({
            route("/api/auth/refresh", {{"json", {{"token", "access-1"}, {"refreshToken", kNewToken}}}}),
            route("/api/sso/ticket", row.fields),
        }));
        std::string log;
        auto out = start(&log);
        EXPECT_EQ(out.reason, row.want);
        EXPECT_EQ(log, own_line(shell::start_reason_word(row.want)));
        EXPECT_EQ(out.address, kStart);
        auto rec = read_record();
        if (row.renewed_kept) {
            ASSERT_TRUE(rec);
            EXPECT_EQ(rec->user_id, "user-7");
            EXPECT_EQ(rec->refresh_token, kNewToken);
        } else {
            EXPECT_FALSE(rec);
            EXPECT_EQ(stored_secret(), "");
        }
        EXPECT_FALSE(lock_file_left());
    }
}

// The marker must be taken even when the lock cannot be had. Otherwise last_seen_signout would
// stay behind, and a later check would treat this old sign-out as a new one. Without the lock,
// neither the record nor the service may be touched.
TEST_F(Start, LockHeldElsewhereIsBusyAndTheMarkerIsStillTaken) {
    std::string record = store_record();
    auto stamp = signwell::advance_signed_out_at(m_dir);
    ASSERT_TRUE(stamp);
    // A lock taken by someone else (the file is what counts, not the process).
    auto held = signwell::acquire_device_lock(m_dir, 0ms);
    ASSERT_TRUE(held);
    // A steady clock, so that setting the system time during the wait cannot distort the measured
    // span.
    auto begun = std::chrono::steady_clock::now();
    std::string log;
    auto out = start(&log);
    auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_EQ(out.reason, shell::StartReason::Busy);
    EXPECT_EQ(log, own_line("busy"));
    EXPECT_EQ(out.address, kStart);
    EXPECT_GE(took, 2900ms);  // it waited for the lock rather than giving up at once
    EXPECT_EQ(shell::last_seen_signout.load(), *stamp);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(stored_secret(), record);
    EXPECT_TRUE(lock_file_left());  // still the other holder's
}

TEST_F(Start, MissingMarkerGivesZero) {
    // A value other than 0 is needed here: SetUp already stores 0, and the test would pass even if
    // the step never wrote it.
    shell::last_seen_signout.store(12345);
    std::string log;
    (void)start(&log);
    EXPECT_EQ(shell::last_seen_signout.load(), 0);
}

// ---- jobs behind the commands -------------------------------------------------------

using Jobs = Live;

// A complete client-session answer. The user differs from the "user-7" of store_record(), so a
// record made from this answer can be told apart; the parameter lets a row pass a token that
// cannot be stored.
json good_session(const std::string& refresh = kNewToken) {
    return {{"user", {{"id", "user-9"}}}, {"token", "access-2"}, {"refreshToken", refresh}};
}

// Runs a job with its log.
base::Result<bool> job(const std::function<base::Result<bool>()>& fn, std::string* log) {
    ::testing::internal::CaptureStderr();
    auto r = fn();
    *log = ::testing::internal::GetCapturedStderr();
    return r;
}

// Mint trades the page's access token for a ticket, the ticket for a session, and stores the
// session's user and refresh token. The blanks around the token must survive, so the header has
// two blanks after "Bearer": the separator and the token's own.
TEST_F(Jobs, MintSendsThePageTokenUnchangedAndWritesTheRecord) {
    set_routes(json::array({
        route("/api/sso/ticket", {{"json", {{"ticket", "ticket-0123456789abcdef"}}}}),
        route("/api/sso/client-session", {{"json", good_session()}}),
    }));
    std::string log;
    auto r = job([&] { return shell::signin_mint_worker(m_dir, " padded-access "); }, &log);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(*r);
    EXPECT_EQ(log, "[tavro-signin] mint: shared record written\n");
    auto ticket = sent("/api/sso/ticket");
    ASSERT_EQ(ticket.size(), 1u);
    EXPECT_EQ(ticket[0]["headers"].value("authorization", ""), "Bearer  padded-access ");
    auto session = sent("/api/sso/client-session");
    ASSERT_EQ(session.size(), 1u);
    EXPECT_EQ(session[0]["body"], R"({"ticket":"ticket-0123456789abcdef"})");
    auto rec = read_record();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->user_id, "user-9");
    EXPECT_EQ(rec->refresh_token, kNewToken);
    EXPECT_FALSE(lock_file_left());
}

// Adopt enters the chain one step later than mint: the page already has a ticket, so no ticket
// call may appear. The leading blank must reach the service inside the JSON string.
TEST_F(Jobs, AdoptExchangesThePageTicketAsGiven) {
    set_routes(json::array({route("/api/sso/client-session", {{"json", good_session()}})}));
    std::string log;
    auto r = job([&] { return shell::signin_adopt_worker(m_dir, " ticket-0123456789abcdef"); }, &log);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(log, "[tavro-signin] adopt: shared record written\n");
    EXPECT_TRUE(sent("/api/sso/ticket").empty());
    auto session = sent("/api/sso/client-session");
    ASSERT_EQ(session.size(), 1u);
    EXPECT_EQ(session[0]["body"], R"({"ticket":" ticket-0123456789abcdef"})");
    EXPECT_TRUE(read_record());
}

// A credential that is empty or all white space is turned down before anything else happens. The
// missing directory proves the order, because taking the lock would have created it.
TEST_F(Jobs, BlankCredentialsAreRefusedBeforeTheLock) {
    for (bool mint : {true, false}) {
        SCOPED_TRACE(mint ? "mint" : "adopt");
        std::string log;
        auto r = job([&] { return mint ? shell::signin_mint_worker(m_dir, " \t\n") : shell::signin_adopt_worker(m_dir, ""); },
                     &log);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, mint ? "bad-token" : "bad-ticket");
        EXPECT_EQ(log, mint ? "[tavro-signin] mint: bad-token\n" : "[tavro-signin] adopt: bad-ticket\n");
    }
    EXPECT_FALSE(fs::exists(m_dir));  // the lock was never tried
    EXPECT_TRUE(sent().empty());
}

// The word is both the error message and the end of the log line. 401 and 403 give "refused", 5xx
// "unavailable", an answer without the needed fields "bad-reply", and a complete answer whose
// token cannot be stored "no-vault".
TEST_F(Jobs, ServiceFailuresBecomeWords) {
    struct Row {
        const char* name;
        const char* path;  // the call that fails
        json fields;
        const char* word;
    };
    const Row rows[] = {
        {"ticket 401", "/api/sso/ticket", {{"status", 401}}, "refused"},
        {"ticket 502", "/api/sso/ticket", {{"status", 502}}, "unavailable"},
        {"ticket not JSON", "/api/sso/ticket", {{"body", "<html>"}}, "bad-reply"},
        {"session 403", "/api/sso/client-session", {{"status", 403}}, "refused"},
        {"session 500", "/api/sso/client-session", {{"status", 500}}, "unavailable"},
        {"session without user", "/api/sso/client-session", {{"json", {{"token", "a"}, {"refreshToken", kNewToken}}}},
         "bad-reply"},
        {"short refresh token", "/api/sso/client-session", {{"json", good_session(std::string(15, 'r'))}}, "no-vault"},
    };
    for (const Row& row : rows) {
        for (bool mint : {true, false}) {
            if (!mint && std::string(row.path) == "/api/sso/ticket") continue;  // adopt makes no ticket call
            SCOPED_TRACE(std::string(row.name) + (mint ? " / mint" : " / adopt"));
            // Two routes share the failing path. The row counts on the first match answering, so
            // the failing one has to stay ahead of the good ones.
            set_routes(json::array({
                route(row.path, row.fields),
                route("/api/sso/ticket", {{"json", {{"ticket", "ticket-0123456789abcdef"}}}}),
                route("/api/sso/client-session", {{"json", good_session()}}),
            }));
            std::string log;
            auto r = job([&] {
                return mint ? shell::signin_mint_worker(m_dir, "access") : shell::signin_adopt_worker(m_dir, "ticket-0123456789abcdef");
            }, &log);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, row.word);
            EXPECT_EQ(log, std::string("[tavro-signin] ") + (mint ? "mint: " : "adopt: ") + row.word + "\n");
            // No failure may leave a record behind, not even one after a ticket was obtained.
            EXPECT_EQ(stored_secret(), "");
            EXPECT_FALSE(lock_file_left());
        }
    }
}

// The lock comes before the first request, so a busy mint costs the service nothing and uses up no
// ticket.
TEST_F(Jobs, MintIsBusyWhileAnotherHoldsTheLock) {
    auto held = signwell::acquire_device_lock(m_dir, 0ms);
    ASSERT_TRUE(held);
    std::string log;
    auto r = job([&] { return shell::signin_mint_worker(m_dir, "access"); }, &log);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "busy");
    EXPECT_EQ(log, "[tavro-signin] mint: busy\n");
    EXPECT_TRUE(sent().empty());
}

// The result tells whether a record was there, not whether the sign-out worked: the second run
// finds none, returns false without an error and still moves the marker. No route is set for the
// logout call, so success does not hang on a configured answer.
TEST_F(Jobs, ForgetWithAndWithoutARecord) {
    store_record();
    std::string log;
    auto r = job([&] { return shell::signin_forget_worker(m_dir); }, &log);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(*r);
    EXPECT_EQ(log, "[tavro-signin] forget: record removed\n");
    EXPECT_EQ(stored_secret(), "");
    int64_t first = signwell::read_signed_out_at(m_dir);
    EXPECT_GT(first, 0);
    EXPECT_EQ(sent("/api/auth/logout").size(), 1u);

    r = job([&] { return shell::signin_forget_worker(m_dir); }, &log);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(*r);
    EXPECT_EQ(log, "[tavro-signin] forget: no record\n");
    EXPECT_GT(signwell::read_signed_out_at(m_dir), first);  // every sign-out advances the marker
    EXPECT_FALSE(lock_file_left());
}

// A check of this shell's watcher made the moment the marker file takes the
// new stamp (woken by the rename that puts it there): after forget_here's
// sign-out it finds nothing new to act on; after a plain forget it acts, as
// every other shell's watcher does.
TEST_F(Jobs, ForgetHereTakesItsStampAsSeenBeforeTheMarkerShowsIt) {
    const char kElsewhere[] = "signed out elsewhere";
    for (bool here : {true, false}) {
        SCOPED_TRACE(here ? "forget_here" : "forget");
        store_record();
        // inotify cannot watch a directory that does not exist, so it has to be made before the
        // watch is added.
        fs::create_directories(m_dir);
        // Whatever the marker shows now counts as seen. In the second round that is the first
        // round's stamp, so only the coming sign-out can set off the check.
        shell::last_seen_signout.store(signwell::read_signed_out_at(m_dir));
        int in = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(in, 0);
        // Added before the thread and the job start. Events queue in the descriptor from here on,
        // so the rename is not missed if the thread gets going late.
        ASSERT_GE(::inotify_add_watch(in, m_dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
        // A plain bool is enough: while the thread runs only the thread uses it, and the test
        // reads it after join().
        bool checked = false;
        ::testing::internal::CaptureStderr();
        std::thread watcher([&] {
            alignas(struct inotify_event) char buf[4096];
            // Bounded only to end a hung sign-out.
            struct pollfd p = {in, POLLIN, 0};
            // After 20 seconds without an event poll() returns 0 and the loop ends with checked
            // still false, which the assertion below reports.
            while (!checked && ::poll(&p, 1, 20'000) == 1) {
                ssize_t n = ::read(in, buf, sizeof buf);
                // One read may deliver several events of different sizes. Each is a header
                // followed by len bytes of padded name: for "signed-out-at" 16 + 16 bytes, so the
                // next event starts at 32.
                for (ssize_t at = 0; at < n;) {
                    auto* e = reinterpret_cast<struct inotify_event*>(buf + at);
                    if (e->len && std::string(e->name) == "signed-out-at" && !checked) {
                        (void)shell::check_signed_out_elsewhere(webshell::Window(), kStart);
                        checked = true;
                    }
                    at += sizeof(struct inotify_event) + e->len;
                }
            }
        });
        auto r = here ? shell::signin_forget_here_worker(m_dir) : shell::signin_forget_worker(m_dir);
        // Joined before the log is fetched, so the output of the check is in it, and before any
        // ASSERT: leaving the test with a joinable std::thread would end the process.
        watcher.join();
        std::string log = ::testing::internal::GetCapturedStderr();
        ::close(in);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_TRUE(*r);
        ASSERT_TRUE(checked) << "the marker was not written";
        // The line must be missing after forget_here and present after a plain forget. A stamp
        // published before it was noted as seen would make it appear in the first case.
        EXPECT_EQ(log.find(kElsewhere) != std::string::npos, !here) << log;
        EXPECT_EQ(shell::last_seen_signout.load(), signwell::read_signed_out_at(m_dir));
    }
}

// Without the lock the sign-out must not begin: the caller gets "busy" and the record stays as it
// was.
TEST_F(Jobs, ForgetIsBusyWhileAnotherHoldsTheLock) {
    std::string record = store_record();
    auto held = signwell::acquire_device_lock(m_dir, 0ms);
    ASSERT_TRUE(held);
    std::string log;
    auto r = job([&] { return shell::signin_forget_worker(m_dir); }, &log);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "busy");
    EXPECT_EQ(log, "[tavro-signin] forget: busy\n");
    EXPECT_EQ(stored_secret(), record);
}

}  // namespace

// SetUp clears the keyring item, so a run on a normal desktop would delete the user's real shared
// sign-in. The check therefore comes before any test can start.
int main(int argc, char** argv) {
    // Never against the desktop's own keyring or network: only inside the test world.
    if (!std::getenv("RIG_DIR")) {
        // The exit code 2 keeps a wrong environment apart from failed tests, for which
        // RUN_ALL_TESTS() returns 1.
        std::fprintf(stderr, "signin_live_test: run it inside tests/rig/world.sh\n");
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
