// The sign-in library against a real keyring (gnome-keyring on the world's
// session bus) and a real HTTPS server (the world's fake ecosystem server, whose
// answers each test sets in $RIG_DIR/routes.json and whose requests it reads
// back from $RIG_DIR/requests.jsonl).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/world_server.h"

#include "config/settings.h"
#include "signwell/src/net/device.h"
#include "signwell/src/net/record.h"
#include "signwell/src/net/service.h"
#include "signwell/src/net/signout.h"
#include "signwell/src/net/vault.h"

// POSIX leaves it to the program to declare this variable. run_child copies it to build the
// environment of the child.
extern char** environ;

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// run_child sets this in each child. Tests for the parent skip when it is set and tests for the
// child skip when it is not, which also keeps a child from starting children of its own.
const char* const kChildEnv = "SIGNWELL_LIVE_CHILD";
// 24 bytes of allowed characters, so it passes the record's token rules of 16 to 4096 bytes.
const std::string kToken = "refresh-token-0123456789";
// Path of this executable. main fills it before any test runs, and run_child needs it to start the
// program again.
std::string g_self;

using world::rig_dir;

std::string panel_host() { return settings::kPanelHost; }

using world::requests;
using world::route;
using world::set_routes;

// The requests that arrived for `path` after the first `since` requests.
std::vector<json> requests_to(const std::string& path, size_t since) {
    // The log holds the requests of earlier tests as well, so callers note its length first and
    // pass that as the starting point. A start at or past the end gives an empty result.
    std::vector<json> all = requests(), out;
    for (size_t i = since; i < all.size(); ++i)
        if (all[i].value("path", "") == path) out.push_back(all[i]);
    return out;
}

// status is the exit code, or -1 when the command could not be started or was ended by a signal.
// out holds standard output and standard error together.
struct CmdRun {
    int status;
    std::string out;
};

// Runs a shell command with `input` on its standard input.
CmdRun run(const std::string& command, const std::string& input = "") {
    // popen with "r" gives a pipe in one direction only, so the input goes through a file. The
    // name is fixed: two calls must not run at the same time.
    std::string in_file = rig_dir() + "/live-stdin";
    // The temporary stream is closed at the end of this statement, so the whole input is on disk
    // before the shell opens the file. Binary mode keeps bytes such as 0xFF unchanged.
    std::ofstream(in_file, std::ios::binary) << input;
    std::string full = command + " < '" + in_file + "' 2>&1";
    FILE* p = popen(full.c_str(), "r");
    if (!p) return {-1, ""};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    // A command that the shell cannot find gives 127 here, not -1, because the shell itself did
    // start.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The attributes that identify the shared item, written as shell arguments. Storing, looking up,
// searching and clearing all use this one text, so the tests and the tool cannot drift apart on
// which item they mean.
std::string item_attrs() {
    return std::string("service '") + settings::kServiceId + "' username shared target default";
}

// Items that any Secret Service client finds for the record's three attributes.
int item_count() {
    // With --all the tool prints every match, which is what makes a duplicate item visible. A
    // plain lookup would show one secret and hide the second.
    CmdRun r = run("secret-tool search --all " + item_attrs());
    int count = 0;
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t end = r.out.find('\n', pos);
        // A last line without a newline still counts: its end is taken as the end of the text, and
        // pos then moves past it and stops the loop.
        if (end == std::string::npos) end = r.out.size();
        // Each item's block starts with its object path in square brackets, so lines that begin
        // with "[/" are counted and the attribute lines below them are not.
        if (r.out.compare(pos, 2, "[/") == 0) ++count;
        pos = end + 1;
    }
    return count;
}

// Tests compare this byte for byte with the stored text. Since run merges standard error, a
// complaint from the tool would show up as a mismatch too.
std::string lookup_secret() { return run("secret-tool lookup " + item_attrs()).out; }

// Runs this program again with a test filter and a changed environment
// ("NAME=value" sets, a bare "NAME" removes); the exit status.
int run_child(const std::string& filter, const std::vector<std::string>& extra_env) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    for (const auto& kv : extra_env) {
        // A bare name has no equals sign, so substr takes the whole string: "SSL_CERT_DIR" gives
        // the key "SSL_CERT_DIR=". The added sign keeps the match from hitting longer names with
        // the same start.
        auto eq = kv.find('=');
        std::string key = kv.substr(0, eq) + "=";
        // The old entry goes in both cases, set or remove. Otherwise a variable could appear twice
        // and the child might read the inherited value.
        std::erase_if(env_strings, [&](const std::string& s) { return s.rfind(key, 0) == 0; });
        if (eq != std::string::npos) env_strings.push_back(kv);
    }
    env_strings.push_back(std::string(kChildEnv) + "=1");
    std::vector<char*> envp;
    // These pointers lead into the strings of env_strings, so that vector must not change from
    // here until the child has been started.
    for (auto& s : env_strings) envp.push_back(s.data());
    // Both arrays for posix_spawn must end with a null pointer.
    envp.push_back(nullptr);
    std::string filter_arg = "--gtest_filter=" + filter;
    std::vector<char*> argv = {g_self.data(), filter_arg.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns an error number rather than setting errno, so anything but 0 means that
    // there is no child to wait for.
    if (posix_spawn(&pid, g_self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A child that crashed is ended by a signal and gives -1, so a test that expects 0 fails for a
    // crash as well as for a failed check.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool in_child() { return std::getenv(kChildEnv) != nullptr; }

// Shared fixture for the live tests. The aliases further down give it other suite names, so a
// filter can pick the vault, service or sign-out tests although they all use this one class. Every
// test starts without routes and without a stored item, and with a directory name of its own.
class Live : public ::testing::Test {
protected:
    void SetUp() override {
        set_routes(json::array());
        // The keyring outlives a test, so an item left by an earlier one would otherwise be found
        // here. The exit status is not used.
        run("secret-tool clear " + item_attrs());
        // Static, because the framework builds a new fixture object for each test and a plain
        // member would start at 0 every time.
        static int n = 0;
        // Only the name is made here. A test that writes a file into the directory has to see to
        // it that the directory exists.
        m_dir = rig_dir() + "/signin-live-" + std::to_string(++n);
        // Taken last, so the count covers everything logged before the body of the test begins.
        m_since = requests().size();
    }
    void TearDown() override { set_routes(json::array()); }

    // Each call makes a new client, so a sign-out does not depend on a connection left open by an
    // earlier one. Tests may change the returned fields, such as lock_wait, before they use it.
    signwell::SigninContext context() {
        signwell::SigninContext ctx;
        ctx.vault = signwell::vault_entry_ids();
        ctx.dir = m_dir;
        ctx.lock_wait = 3s;
        ctx.client = signwell::http_client();
        return ctx;
    }

    // Holds the device lock and the signed-out marker during the sign-out tests.
    std::string m_dir;
    // Length of the request log when the test began; requests_to skips that many entries.
    size_t m_since = 0;
};

// ---- the secret store ----

using Vault = Live;

// Follows one item through its whole life and compares the library's view with that of secret-tool
// at each step, so a mistake made equally in storing and reading would still show.
TEST_F(Vault, StoreReadDeleteRoundTripAndOtherClientsSeeTheItem) {
    auto ids = signwell::vault_entry_ids();
    EXPECT_EQ(ids.service, settings::kServiceId);
    EXPECT_EQ(ids.account, "shared");

    // The result has two levels: the outer one says whether the store could be asked, the inner
    // one whether it held a usable record. An empty store is a success without a record.
    auto none = signwell::read_shared_record(ids);
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_FALSE(none->has_value());

    auto rec = signwell::SharedRecord::create("user-1", kToken);
    ASSERT_TRUE(rec);
    ASSERT_TRUE(signwell::vault_store(ids, rec->to_json()));
    // The secret is the record's JSON and nothing else, with no wrapper or trailing newline, so
    // other clients can read it.
    EXPECT_EQ(lookup_secret(), rec->to_json());
    EXPECT_EQ(item_count(), 1);

    auto back = signwell::read_shared_record(ids);
    ASSERT_TRUE(back) << back.error().message;
    ASSERT_TRUE(back->has_value());
    // The first star opens the result and the second the optional, which is why both were asserted
    // above.
    EXPECT_EQ(**back, *rec);

    // Storing again replaces the secret of the same item.
    auto second = signwell::SharedRecord::create("user-1", kToken + "-2");
    ASSERT_TRUE(signwell::vault_store(ids, second->to_json()));
    EXPECT_EQ(item_count(), 1);
    EXPECT_EQ(lookup_secret(), second->to_json());

    // The item carries the label and the application attribute of this client.
    CmdRun search = run("secret-tool search --all " + item_attrs());
    // The text stops at the opening bracket, so whatever follows it in the label is left open. The
    // next check likewise asks only that an application attribute exists, not what it says.
    EXPECT_NE(search.out.find("label = shared@" + std::string(settings::kServiceId) + ":default ("),
              std::string::npos) << search.out;
    EXPECT_NE(search.out.find("attribute.application = "), std::string::npos) << search.out;

    ASSERT_TRUE(signwell::vault_delete(ids));
    EXPECT_EQ(item_count(), 0);
    auto gone = signwell::read_shared_record(ids);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->has_value());
    EXPECT_TRUE(signwell::vault_delete(ids));  // no item: still success
}

TEST_F(Vault, ItemWrittenByAnotherClientIsReadAndReplacedNotDuplicated) {
    auto ids = signwell::vault_entry_ids();
    // updated_at of 5 could not come from this library's clock, so reading 5 back proves that the
    // stored value was taken over as it was.
    std::string theirs = R"({"v":1,"user_id":"other-user","refresh_token":")" + kToken + R"(","updated_at":5})";
    // The item has one attribute more than the three that identify it. A search matches on the
    // attributes it names, so the item must still be found.
    ASSERT_EQ(run("secret-tool store --label='written elsewhere' " + item_attrs() + " application other",
                  theirs).status, 0);
    auto read = signwell::read_shared_record(ids);
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((*read)->user_id, "other-user");
    EXPECT_EQ((*read)->updated_at, 5);

    auto mine = signwell::SharedRecord::create("user-2", kToken);
    ASSERT_TRUE(signwell::vault_store(ids, mine->to_json()));
    // Storing has to replace this item although its application attribute differs. A count of 2
    // would mean that clients could read different records.
    EXPECT_EQ(item_count(), 1);
    EXPECT_EQ(lookup_secret(), mine->to_json());
}

TEST_F(Vault, StoredTextsThatAreNoValidRecordReadAsNone) {
    auto ids = signwell::vault_entry_ids();
    // Each text fails for another reason: it is no JSON, has version 2, has a forbidden character
    // in the user id, has a token one byte too long, or is an array with too few elements. The
    // middle three parse well and are refused by the validity rules.
    const std::string texts[] = {
        "not json",
        R"({"v":2,"user_id":"u1","refresh_token":")" + kToken + R"("})",
        R"({"v":1,"user_id":"u@1","refresh_token":")" + kToken + R"("})",
        R"({"v":1,"user_id":"u1","refresh_token":")" + std::string(4097, 'a') + R"("})",
        "[1,\"u1\"]",
    };
    for (const std::string& text : texts) {
        // Cut to 60 characters so that the row with the 4097-byte token does not flood the output.
        SCOPED_TRACE(text.substr(0, 60));
        ASSERT_TRUE(signwell::vault_store(ids, text));
        auto read = signwell::read_shared_record(ids);
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_FALSE(read->has_value());
        EXPECT_EQ(lookup_secret(), text);  // left in place
    }
}

// Bytes that are not text are treated differently from text that is no record: reading gives an
// error here, where the test above gets a success without a record.
TEST_F(Vault, SecretThatIsNotUtf8IsAnError) {
    ASSERT_EQ(run("secret-tool store --label=bad " + item_attrs(), "\xff\xfe{}").status, 0);
    auto read = signwell::read_shared_record(signwell::vault_entry_ids());
    ASSERT_FALSE(read);
    EXPECT_FALSE(read.error().message.empty());
}

// The object paths that the service's reply to `method` of its main object
// holds, asked with dbus-send as any other client would.
std::vector<std::string> service_paths(const std::string& method, const std::string& arg) {
    // Asks over D-Bus directly, without the library or secret-tool, because neither of the two
    // reports which collection an alias stands for.
    CmdRun r = run("dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
                   "org.freedesktop.Secret.Service." + method + " " + arg);
    std::vector<std::string> out;
    const std::string tag = "object path \"";
    // Each round moves past the tag before searching again, so the same path is not found twice.
    // The status is part of the condition so that an error message is never searched for paths.
    for (size_t at = r.out.find(tag); r.status == 0 && at != std::string::npos; at = r.out.find(tag, at)) {
        at += tag.size();
        std::string path = r.out.substr(at, r.out.find('"', at) - at);
        // The Secret Service answers "/" when there is no such object, for example for an alias
        // that is not set, and that must not count as a path.
        if (path != "/") out.push_back(path);
    }
    return out;
}

TEST_F(Vault, TheItemLivesInTheDefaultCollection) {
    // The session collection forgets its items when the keyring daemon ends;
    // the default one ("login" here) keeps them on disk.
    auto wanted = service_paths("ReadAlias", "string:default");
    // Checked before wanted[0] is used further down, and it also shows that the default alias is
    // set at all.
    ASSERT_EQ(wanted.size(), 1u);
    // If both aliases led to the same collection, the last check would pass even for an item that
    // is lost when the daemon ends.
    ASSERT_NE(wanted, service_paths("ReadAlias", "string:session"));
    auto rec = signwell::SharedRecord::create("user-1", kToken);
    ASSERT_TRUE(signwell::vault_store(signwell::vault_entry_ids(), rec->to_json()));
    // SearchItems answers the unlocked items, then the locked ones.
    auto items = service_paths("SearchItems", std::string("dict:string:string:service,") + settings::kServiceId +
                                                  ",username,shared,target,default");
    ASSERT_EQ(items.size(), 1u);
    // The added slash makes the match end at a full path element: an item under ".../login2/"
    // would otherwise seem to be inside ".../login".
    EXPECT_EQ(items[0].rfind(wanted[0] + "/", 0), 0u) << items[0] << " is not in " << wanted[0];
}

// The resident set of this process, in KiB.
long rss_kib() {
    // The kernel writes a line such as "VmRSS:   5120 kB". Six characters are cut off, and stol
    // skips the blanks and stops at the unit, which gives 5120.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST_F(Vault, ManyReadsOfTheRecordKeepMemoryFlat) {
    auto ids = signwell::vault_entry_ids();
    auto rec = signwell::SharedRecord::create("user-1", kToken);
    ASSERT_TRUE(signwell::vault_store(ids, rec->to_json()));
    // Returns false at the first read that fails or finds nothing, so the memory figure is never
    // based on reads that did no work.
    auto read_all = [&](int n) {
        for (int i = 0; i < n; ++i) {
            auto r = signwell::read_shared_record(ids);
            if (!r || !r->has_value()) return false;
        }
        return true;
    };
    ASSERT_TRUE(read_all(1000));  // settles the allocator and the connection
    long before = rss_kib();
    ASSERT_TRUE(read_all(20000));
    long grown = rss_kib() - before;
    std::printf("20000 reads: RSS grew %ld KiB\n", grown);
    // 8 MiB over 20000 reads is about 420 bytes for each read, so a steady leak of that size or
    // more breaks the limit, while small shifts in the allocator do not.
    EXPECT_LT(grown, 8 * 1024);
}

// The broken bus address goes to a new process, so this one keeps its environment and its keyring
// for the tests that follow.
TEST(VaultWithoutService, EveryOperationGivesTheClientsError) {
    if (in_child()) GTEST_SKIP() << "runs in the parent";
    // A bus address with nothing behind it: the Secret Service cannot be reached.
    EXPECT_EQ(run_child("VaultWithoutServiceChild.*",
                        {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + rig_dir() + "/no-bus-here"}), 0);
}

TEST(VaultWithoutServiceChild, Operations) {
    // In a normal run this test is selected as well, but there the bus works and the operations
    // would not fail.
    if (!in_child()) GTEST_SKIP() << "runs in a child process";
    auto ids = signwell::vault_entry_ids();
    auto read = signwell::read_shared_record(ids);
    ASSERT_FALSE(read);
    EXPECT_FALSE(read.error().message.empty());
    // Storing and deleting have to report the failure themselves. In particular, deletion counts a
    // missing item as success, so an unreachable store must not be taken for an empty one.
    auto stored = signwell::vault_store(ids, "{}");
    ASSERT_FALSE(stored);
    EXPECT_FALSE(stored.error().message.empty());
    auto deleted = signwell::vault_delete(ids);
    ASSERT_FALSE(deleted);
    EXPECT_FALSE(deleted.error().message.empty());

    // Sign-out everywhere then fails as no-vault and changes nothing.
    signwell::SigninContext ctx;
    ctx.vault = ids;
    ctx.dir = rig_dir() + "/signin-no-vault";
    ctx.lock_wait = 3s;
    ctx.client = signwell::http_client();
    auto out = signwell::sign_out_shared(ctx);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().word(), "no-vault");
    // 0 is what a directory without a marker gives. A failed sign-out must not leave a time behind
    // that says it took place.
    EXPECT_EQ(signwell::read_signed_out_at(ctx.dir), 0);
    EXPECT_FALSE(fs::exists(ctx.dir + "/device.lock"));
}

// ---- the sign-in service ----

using Service = Live;

TEST_F(Service, EachCallSendsItsPathHeadersAndExactBody) {
    // The replies also probe what the client tolerates: an unknown key in the ticket reply, a
    // ticket of exactly 16 characters, and an empty token in the session reply. A logout answered
    // with 204 has no body at all.
    set_routes(json::array({
        route("/api/sso/ticket", {{"json", {{"ticket", "0123456789abcdef"}, {"extra", 1}}}}),
        route("/api/sso/client-session",
              {{"json", {{"user", {{"id", "user-9"}, {"name", "x"}}}, {"token", ""}, {"refreshToken", "r2"}}}}),
        route("/api/auth/refresh", {{"json", {{"token", "acc"}, {"refreshToken", "r3"}}}}),
        route("/api/auth/logout", {{"status", 204}}),
    }));
    auto client = signwell::http_client();

    // The blanks at both ends are deliberate. The header is expected as "Bearer  access tok " with
    // two blanks after the first word, which shows that the token is not trimmed.
    auto ticket = signwell::request_ticket(*client, " access tok ");
    ASSERT_TRUE(ticket);
    EXPECT_EQ(*ticket, "0123456789abcdef");
    auto session = signwell::exchange_ticket(*client, *ticket);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user_id, "user-9");
    EXPECT_EQ(session->token, "");
    EXPECT_EQ(session->refresh_token, "r2");
    // The quote has to arrive as \" in the body, so a body put together without JSON escaping
    // would fail the comparison.
    auto renewed = signwell::refresh_session(*client, "r\"2");
    ASSERT_TRUE(renewed);
    EXPECT_EQ(renewed->token, "acc");
    EXPECT_EQ(renewed->refresh_token, "r3");
    // The call hands back nothing that the test could check, so the server's log below is the
    // evidence that it was sent.
    signwell::send_logout(*client, "r3");

    struct Want {
        const char* path;
        std::string body;
        std::optional<std::string> authorization;
    };
    const Want wants[] = {
        {"/api/sso/ticket", R"({"panel":"pexa-desktop"})", "Bearer  access tok "},
        {"/api/sso/client-session", R"({"ticket":"0123456789abcdef"})", std::nullopt},
        {"/api/auth/refresh", R"({"refreshToken":"r\"2"})", std::nullopt},
        {"/api/auth/logout", R"({"everywhere":true,"refreshToken":"r3"})", std::nullopt},
    };
    for (const Want& want : wants) {
        SCOPED_TRACE(want.path);
        auto got = requests_to(want.path, m_since);
        // Exactly one entry also rules out a silent second attempt, and it is needed before got[0]
        // is read.
        ASSERT_EQ(got.size(), 1u);
        const json& r = got[0];
        EXPECT_EQ(r["method"], "POST");
        EXPECT_EQ(r["scheme"], "https");
        EXPECT_EQ(r["hostname"], panel_host());
        EXPECT_EQ(r["body"], want.body);
        const json& h = r["headers"];
        EXPECT_EQ(h.value("content-type", ""), "application/json");
        EXPECT_EQ(h.value("user-agent", ""), "TavroDesktop-Signin/0.1.0");
        EXPECT_EQ(h.value("accept", ""), "*/*");
        // libcurl may add "Expect: 100-continue" to a larger POST and then wait for the server, so
        // its absence is checked.
        EXPECT_FALSE(h.contains("expect"));
        // The two cases differ in more than the value: the calls without an access token must
        // leave the header out, not send it empty.
        if (want.authorization) EXPECT_EQ(h.value("authorization", ""), *want.authorization);
        else EXPECT_FALSE(h.contains("authorization"));
    }
    // One client, one connection: the server keeps it open between calls.
    EXPECT_EQ(client->connections_opened(), 1);
}

TEST_F(Service, StatusRuleForEveryCall) {
    struct Row {
        const char* name;
        json fields;
        signwell::NetErr want;
    };
    // The status is judged before the body. 401 and 403 are Refused even with HTML, and a 500 is
    // Unavailable although its body holds a good ticket. Only a success status lets the body
    // matter, and then anything but a JSON object is BadReply. A redirect is not followed.
    const Row rows[] = {
        {"401 with a non-JSON body", {{"status", 401}, {"body", "<html>no</html>"}}, signwell::NetErr::Refused},
        {"403 with a non-JSON body", {{"status", 403}, {"body", "nope"}}, signwell::NetErr::Refused},
        {"500", {{"status", 500}, {"json", {{"ticket", "0123456789abcdef"}}}}, signwell::NetErr::Unavailable},
        {"302", {{"status", 302}, {"redirect", "https://other.example/"}}, signwell::NetErr::Unavailable},
        {"204 with an empty body", {{"status", 204}}, signwell::NetErr::BadReply},
        {"200 with an array", {{"json", json::array({1, 2})}}, signwell::NetErr::BadReply},
        {"200 with null", {{"body", "null"}}, signwell::NetErr::BadReply},
        {"200 with text", {{"body", "ticket"}}, signwell::NetErr::BadReply},
        {"connection closed", {{"close", true}}, signwell::NetErr::Unavailable},
    };
    // One client serves all rows, so each row also shows that the failure before it did not spoil
    // the next call.
    auto client = signwell::http_client();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        set_routes(json::array({route("/api/sso/ticket", row.fields), route("/api/sso/client-session", row.fields),
                                route("/api/auth/refresh", row.fields)}));
        auto t = signwell::request_ticket(*client, "acc");
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error(), row.want);
        auto s = signwell::exchange_ticket(*client, "0123456789abcdef");
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), row.want);
        auto r = signwell::refresh_session(*client, kToken);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), row.want);
    }
}

TEST_F(Service, RequiredReplyFields) {
    auto client = signwell::http_client();
    struct TicketRow {
        json reply;
        bool ok;
    };
    // 15 characters are too few and 16 are enough. The number has 19 digits, so it is refused for
    // its type and would have passed on length.
    const TicketRow tickets[] = {
        {{{"ticket", std::string(15, 't')}}, false},
        {{{"ticket", std::string(16, 't')}}, true},
        {{{"ticket", 1234567890123456789}}, false},
        {json::object(), false},
    };
    for (const TicketRow& row : tickets) {
        SCOPED_TRACE(row.reply.dump());
        set_routes(json::array({route("/api/sso/ticket", {{"json", row.reply}})}));
        auto t = signwell::request_ticket(*client, "acc");
        EXPECT_EQ(t.ok(), row.ok);
        if (!t.ok()) {
            EXPECT_EQ(t.error(), signwell::NetErr::BadReply);
        }
    }
    // The rows break one field each: an empty id, no id, a user that is no object, a token that is
    // a number, and a missing refresh token. An empty token would be accepted, as the test of the
    // exact bodies shows.
    const json sessions[] = {
        {{"user", {{"id", ""}}}, {"token", "a"}, {"refreshToken", "r"}},
        {{"user", json::object()}, {"token", "a"}, {"refreshToken", "r"}},
        {{"user", "user-1"}, {"token", "a"}, {"refreshToken", "r"}},
        {{"user", {{"id", "u"}}}, {"token", 5}, {"refreshToken", "r"}},
        {{"user", {{"id", "u"}}}, {"token", "a"}},
    };
    for (const json& reply : sessions) {
        SCOPED_TRACE(reply.dump());
        set_routes(json::array({route("/api/sso/client-session", {{"json", reply}})}));
        auto s = signwell::exchange_ticket(*client, "0123456789abcdef");
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), signwell::NetErr::BadReply);
    }
    // A renewed session needs both strings. A null token counts as missing, not as an empty
    // string.
    const json refreshes[] = {
        {{"token", "a"}},
        {{"refreshToken", "r"}},
        {{"token", nullptr}, {"refreshToken", "r"}},
    };
    for (const json& reply : refreshes) {
        SCOPED_TRACE(reply.dump());
        set_routes(json::array({route("/api/auth/refresh", {{"json", reply}})}));
        auto r = signwell::refresh_session(*client, kToken);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), signwell::NetErr::BadReply);
    }
}

TEST_F(Service, AccessTokenThatCannotBeAHeaderIsNeverSent) {
    auto client = signwell::http_client();
    // A line break would end the header and let the rest of the token become a header of its own.
    // The last value passes its length because a literal would stop at the NUL.
    for (std::string bad : {std::string("a\nInjected: 1"), std::string("a\rb"), std::string("a\x7f"),
                            std::string("a\0b", 3)}) {
        auto t = signwell::request_ticket(*client, bad);
        ASSERT_FALSE(t);
        // The error is the same as for a server that cannot be reached, so only the empty request
        // log below shows that the token was refused before sending.
        EXPECT_EQ(t.error(), signwell::NetErr::Unavailable);
    }
    EXPECT_TRUE(requests_to("/api/sso/ticket", m_since).empty());
    // A tab and bytes above 0x7F are allowed.
    set_routes(json::array({route("/api/sso/ticket", {{"json", {{"ticket", "0123456789abcdef"}}}})}));
    EXPECT_TRUE(signwell::request_ticket(*client, "a\tb\xc3\xa9"));
}

TEST_F(Service, SilentServerIsUnavailableAfterTheHeadDeadline) {
    set_routes(json::array({route("/api/auth/refresh", {{"silent", true}})}));
    auto client = signwell::http_client();
    // The steady clock is used for all durations here, since the wall clock can be set while a
    // test is waiting.
    auto start = std::chrono::steady_clock::now();
    auto r = signwell::refresh_session(*client, kToken);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), signwell::NetErr::Unavailable);
    // The lower bound matters as much as the upper one: the server does accept the connection, so
    // the shorter limit for connecting must not end the call early.
    EXPECT_GE(took, 8s);
    EXPECT_LT(took, 8s + 6s);  // generous: a loaded machine
}

TEST_F(Service, StalledBodyIsABadReplyAfterTheBodyDeadline) {
    // Two phases in one call: the head is held back for 2 s, then the body stalls after it has
    // begun.
    set_routes(json::array({route("/api/auth/refresh",
                                  {{"delay", 2}, {"stall_body", true}, {"json", {{"token", "a"}}}})}));
    auto client = signwell::http_client();
    auto start = std::chrono::steady_clock::now();
    auto r = signwell::refresh_session(*client, kToken);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    // Once a success head has arrived, a failure is put down to the reply, so this is BadReply and
    // not Unavailable as for the silent server.
    EXPECT_EQ(r.error(), signwell::NetErr::BadReply);
    // The head came after 2 s; the body then has 8 s of its own.
    EXPECT_GE(took, 10s);
    // Both bounds count from the start of the call, so they are 2 s for the head plus 8 s for the
    // body. One shared limit of 8 s would have ended it too early for the check above.
    EXPECT_LT(took, 10s + 6s);
}

// ---- the size of a reply body ----

// The process's peak resident memory so far (VmHWM), in KiB.
long peak_rss_kib() {
    // The kernel never lowers this figure while memory is freed, so a large buffer that existed
    // only for a moment during a call is still seen afterwards.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// How many bytes the server's endless body for `path` sent before it stopped
// (it stops when the client goes away), waiting for it to stop; -1 when it did
// not within the bound.
long long endless_sent(const std::string& path, size_t since_lines) {
    // The server writes its line when it notices that the client has gone, which can be after the
    // call has returned, so the file is read again until the line appears.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(rig_dir() + "/endless.jsonl");
        std::string line;
        size_t n = 0;
        while (std::getline(in, line)) {
            // Lines from earlier calls are passed over; otherwise an older result for the same
            // path would be returned at once.
            if (n++ < since_lines) continue;
            // Parsing without exceptions, because the last line may be only half written at this
            // moment. Such a line is skipped and read again in the next round.
            json j = json::parse(line, nullptr, false);
            if (!j.is_discarded() && j.value("path", "") == path) return j.value("sent", -1LL);
        }
        std::this_thread::sleep_for(50ms);
    }
    return -1;
}

// Has to be called before the request whose result is wanted, since the count marks where the new
// lines begin. A file that does not exist yet counts as 0.
size_t endless_lines() {
    std::ifstream in(rig_dir() + "/endless.jsonl");
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) ++n;
    return n;
}

TEST_F(Service, EndlessReplyBodyIsABadReplyAndIsReadNoFurtherThanTheLimit) {
    // A 200 whose chunked body never ends, sent as fast as it is read.
    const json endless = {{"endless_body", true}, {"body", R"({"token":")"},
                          {"headers", {{"Content-Type", "application/json"}}}};
    set_routes(json::array({route("/api/sso/ticket", endless), route("/api/sso/client-session", endless),
                            route("/api/auth/refresh", endless)}));
    auto client = signwell::http_client();
    // Taken before the first call, so the check after the loop covers all three transfers
    // together.
    const long peak_before = peak_rss_kib();
    struct Call {
        const char* path;
        std::function<std::optional<signwell::NetErr>()> run;
    };
    // The three calls return different types. This reduces each to its error, and a success
    // becomes nullopt, which does not equal BadReply and so fails the check.
    auto error_of = [](const auto& outcome) -> std::optional<signwell::NetErr> {
        if (outcome) return std::nullopt;
        return outcome.error();
    };
    const Call calls[] = {
        {"/api/sso/ticket", [&] { return error_of(signwell::request_ticket(*client, "acc")); }},
        {"/api/sso/client-session", [&] { return error_of(signwell::exchange_ticket(*client, "0123456789abcdef")); }},
        {"/api/auth/refresh", [&] { return error_of(signwell::refresh_session(*client, kToken)); }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.path);
        size_t since = endless_lines();
        EXPECT_EQ(call.run(), signwell::NetErr::BadReply);
        // The transfer stopped at the limit: what the server got out is the
        // limit plus what the sockets buffer on the way, not what 8 s would carry.
        long long sent = endless_sent(call.path, since);
        // At least the limit must have been sent, which shows that the client really read up to it
        // and did not give up earlier for another reason.
        EXPECT_GE(sent, static_cast<long long>(signwell::kReplyBodyLimit));
        // 64 MiB leaves ample room for what sits in the socket buffers, yet an unlimited read on a
        // local connection would pass it long before the body deadline.
        EXPECT_LT(sent, 64LL << 20);
    }
    // This has to stand before the next part, which builds a string of 48 MiB in this same process
    // and would raise the peak by itself.
    EXPECT_LT(peak_rss_kib() - peak_before, 100L * 1024) << "peak resident memory grew too much (KiB)";

    // A finite reply over the limit is no different, JSON or not.
    const std::string big_file = "live-big-reply.json";
    {
        // The inner block closes the file, so the server finds it complete when the request comes.
        std::ofstream out(rig_dir() + "/" + big_file, std::ios::binary);
        // The token alone is 48 x 1048576 = 50331648 bytes. The JSON is well formed and has both
        // fields, so size is the only reason left to refuse it.
        out << R"({"refreshToken":"r","token":")" << std::string(48 << 20, 't') << R"("})";
    }
    set_routes(json::array({route("/api/auth/refresh", {{"body_file", big_file}})}));
    auto r = signwell::refresh_session(*client, kToken);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), signwell::NetErr::BadReply);
    fs::remove(rig_dir() + "/" + big_file);

    // A real reply, however long its token, is far below the limit; and the
    // client goes on after an aborted transfer.
    const std::string long_token(signwell::kReplyBodyLimit - 64, 'k');
    // In compact form the keys, quotes and second token take 32 bytes, so the 64 bytes left free
    // keep the whole reply just under the limit.
    set_routes(json::array({route("/api/auth/refresh", {{"json", {{"token", long_token}, {"refreshToken", "r2"}}}})}));
    auto ok = signwell::refresh_session(*client, kToken);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->token, long_token);
    EXPECT_EQ(ok->refresh_token, "r2");
}

TEST_F(Service, ClientReadsABodyUpToTheCallersLimit) {
    // Uses the HTTP client directly, because the calls of the sign-in service fix the limit and
    // the body mode themselves.
    auto client = http::Client::create({.user_agent = "live-test"});
    ASSERT_TRUE(client);
    const std::string url = std::string(settings::kPanelOrigin) + "/live/body";
    struct Row {
        const char* name;
        json fields;
        http::BodyMode mode;
        size_t limit;
        long status;
        std::optional<std::string> body;  // nullopt: not read, with a body error
    };
    const std::string at_limit(1000, 'x');
    const std::string big(300000, 'y');
    const json endless = {{"endless_body", true}};
    // The limit is inclusive: 1000 bytes pass and 1001 do not, while 0 means no limit. The endless
    // bodies show that skipping a body really ends the call, since waiting for their end would
    // never finish.
    const Row rows[] = {
        {"exactly the limit", {{"body", at_limit}}, http::BodyMode::Read, 1000, 200, at_limit},
        {"one byte over", {{"body", at_limit + "x"}}, http::BodyMode::Read, 1000, 200, std::nullopt},
        {"no limit", {{"body", big}}, http::BodyMode::Read, 0, 200, big},
        {"endless", endless, http::BodyMode::ReadOnSuccess, 1000, 200, std::nullopt},
        {"endless error body, read", {{"endless_body", true}, {"status", 500}}, http::BodyMode::Read, 1000, 500,
         std::nullopt},
        // Calls that stop after the head never look at the body at all.
        {"endless error body, not read", {{"endless_body", true}, {"status", 500}}, http::BodyMode::ReadOnSuccess,
         1000, 500, ""},
        {"endless, skipped", endless, http::BodyMode::Skip, 1000, 200, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        set_routes(json::array({route("/live/body", row.fields)}));
        http::Request request{.url = url, .headers = {}, .body = "{}", .body_mode = row.mode, .max_body_bytes = row.limit};
        auto r = (*client)->post(request);
        // A body over the limit does not make the call itself fail. The response still arrives
        // with its status, and the problem is reported in body_error.
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->status, row.status);
        // Works out from the row whether the body is left alone: Skip does so for any status,
        // ReadOnSuccess from 300 upwards. The 500 row in Read mode therefore still runs into the
        // limit.
        bool stops_after_head = row.mode == http::BodyMode::Skip ||
                                (row.mode == http::BodyMode::ReadOnSuccess && row.status >= 300);
        if (stops_after_head) {
            // Not read and no error together mean that the body was left out on purpose. Not read
            // with an error means that reading it was tried and failed.
            EXPECT_FALSE(r->body_read);
            EXPECT_FALSE(r->body_error);
        } else if (row.body) {
            EXPECT_TRUE(r->body_read);
            EXPECT_FALSE(r->body_error);
            EXPECT_EQ(r->body, *row.body);
        } else {
            EXPECT_FALSE(r->body_read);
            EXPECT_EQ(r->body_error.value_or(""), "the body is longer than 1000 bytes");
            // The bytes received before the limit are dropped, so a caller cannot take a cut-off
            // body for a whole one.
            EXPECT_TRUE(r->body.empty());
        }
    }
}

// ---- connection and head deadlines ----

// A listening socket on 127.0.0.1 with a port of its own; -1 on failure.
int listen_local(int backlog, int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The empty braces set the port to 0, which lets the system choose a free one. getsockname
    // below then fetches the number that it chose.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // The socket is closed on failure because the caller gets only -1 and could not do it. On
        // success the caller owns it.
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

int connect_local(int port, bool nonblocking) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // A non-blocking connect usually reports EINPROGRESS, which means it is still under way. The
    // returned socket may thus not be connected yet, and the caller has to poll it.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// A refresh call made by the sign-in client to another address
// ("host:port"), and how long it took.
std::pair<base::Result<http::Response>, std::chrono::steady_clock::duration> timed_refresh_post(
    const std::string& authority) {
    // A fresh client has no open connection to reuse, so the time measured always includes making
    // one.
    auto client = signwell::http_client();
    http::Request request{.url = "https://" + authority + "/api/auth/refresh",
                          .headers = {},
                          .body = "{}",
                          .body_mode = http::BodyMode::ReadOnSuccess};
    // Started after the client has been built, so its setup is not counted as part of the request.
    auto start = std::chrono::steady_clock::now();
    auto r = client->post(request);
    return {std::move(r), std::chrono::steady_clock::now() - start};
}

TEST_F(Service, ConnectionNotMadeWithinTheConnectLimitIsUnavailable) {
    // A listener whose queue is full and never accepts: the system drops every
    // further connection attempt, so a new connection is never made.
    int port = 0;
    // A backlog of 0 keeps the queue as short as possible, so a few connections are enough to fill
    // it. Nothing in this test ever accepts one.
    int listener = listen_local(0, &port);
    ASSERT_GE(listener, 0);
    std::vector<int> fillers;
    bool full = false;
    for (int i = 0; i < 16 && !full; ++i) {
        int fd = connect_local(port, true);
        ASSERT_GE(fd, 0);
        fillers.push_back(fd);
        // A socket becomes writable once it is connected. If poll returns 0 after one second, this
        // attempt got no place in the queue, and the client's attempt will fare the same.
        pollfd p{fd, POLLOUT, 0};
        full = poll(&p, 1, 1000) == 0;  // still connecting after a second
    }
    ASSERT_TRUE(full) << "the listener's queue never filled";

    auto [r, took] = timed_refresh_post("127.0.0.1:" + std::to_string(port));
    ASSERT_FALSE(r);
    // The connection limit ended it, not the head deadline 8 s after the start.
    EXPECT_NE(r.error().message.find("Failed to connect"), std::string::npos) << r.error().message;
    // The slack of 100 ms allows for a timer that fires slightly early. Staying under 8 s shows
    // which of the two limits was at work.
    EXPECT_GE(took, 4s - 100ms);
    EXPECT_LT(took, 8s);
    // The sockets must stay open until the call is over, since closing one earlier could free a
    // place in the queue.
    for (int fd : fillers) close(fd);
    close(listener);
}

// Forwards one connection from a local port to the server, after holding it
// for `hold` first: the connection (and its TLS handshake) takes that long.
class SlowRelay {
public:
    // The relay handles one connection on its own thread, which uses this object's members. The
    // object must therefore outlive the thread, and the destructor sees to that.
    explicit SlowRelay(std::chrono::milliseconds hold) {
        m_listener = listen_local(4, &m_port);
        if (m_listener >= 0) m_thread = std::thread([this, hold] { run(hold); });
    }
    ~SlowRelay() {
        // The order counts: ask the thread to stop, wait for it, and only then close the listener,
        // which the thread may still be polling.
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_listener >= 0) close(m_listener);
    }
    // Gives -1 when no listener could be opened, so a test can check for that before it builds an
    // address.
    int port() const { return m_listener >= 0 ? m_port : -1; }

private:
    void run(std::chrono::milliseconds hold) {
        pollfd p{m_listener, POLLIN, 0};
        // Gives up after 20 s without a connection, so a test whose client never connects still
        // comes to an end.
        if (poll(&p, 1, 20000) != 1) return;
        int in = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (in < 0) return;
        // The system completes the TCP connection by itself while it waits in the queue. What the
        // client waits for is the TLS handshake, because no byte is passed on during this time.
        std::this_thread::sleep_for(hold);
        int out = connect_local(443, false);
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (out >= 0 && !m_stop && std::chrono::steady_clock::now() < deadline) {
            // Entry 0 is the client and entry 1 the server, so 1 - i below is the other side. The
            // poll returns after 200 ms at the latest, which lets the loop look at m_stop.
            pollfd fds[2] = {{in, POLLIN, 0}, {out, POLLIN, 0}};
            if (poll(fds, 2, 200) < 0) break;
            bool open = true;
            for (int i = 0; i < 2 && open; ++i) {
                // Hang-ups and errors are read too: the read then gives 0 or -1, which ends the
                // loop instead of leaving poll to report them again and again.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[16384];
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                // A short write also ends the relay, since the rest of the buffer would be lost
                // and the TLS stream could not continue after a gap.
                open = n > 0 && write(fds[1 - i].fd, buf, static_cast<size_t>(n)) == n;
            }
            if (!open) break;
        }
        if (out >= 0) close(out);
        close(in);
    }
    int m_listener = -1;
    int m_port = 0;
    // Atomic because the destructor sets it on one thread while the relay reads it on another.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST_F(Service, HeadDeadlineCountsFromTheStartOfTheRequest) {
    // The connection takes 2.5 s, then the head comes 6.5 s after the request
    // arrived: 9 s after the start, 6.5 s after the connection was made.
    set_routes(json::array({route("/api/auth/refresh",
                                  {{"delay", 6.5}, {"json", {{"token", "a"}, {"refreshToken", "r"}}}})}));
    // 2.5 s is inside the connect limit, so the call can fail only at the head deadline. 2.5 + 6.5
    // = 9 s exceeds the 8 s, while 6.5 s counted from the finished connection would not.
    SlowRelay relay(2500ms);
    ASSERT_GT(relay.port(), 0);
    // The server's host name is kept and only the port changes, so the certificate still matches
    // the name that is asked for.
    auto [r, took] = timed_refresh_post(panel_host() + ":" + std::to_string(relay.port()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "timed out waiting for the response");
    // The request did get through: the time went on the connection and the wait.
    EXPECT_EQ(requests_to("/api/auth/refresh", m_since).size(), 1u);
    // The call ends at 8 s, one second before the head would have arrived.
    EXPECT_GE(took, 8s);
    EXPECT_LT(took, 8s + 6s);  // generous: a loaded machine
}

// Reads the file as raw bytes. A file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ServiceTrust, TrustStoreFromTheEnvironment) {
    // The trust settings are read from the environment, so each row runs in a process of its own,
    // and the child must not run this test again.
    if (in_child()) GTEST_SKIP() << "runs in the parent";
    const std::string ca_path = std::getenv("RIG_CA_CERT");
    const std::string ca = slurp(ca_path);
    // The system bundle without the world's CA: it trusts only other issuers.
    std::string others = slurp("/etc/ssl/certs/ca-certificates.crt");
    auto at = others.find(ca);
    // The world's certificate must be in the bundle word for word. If it were not found, erasing
    // would be impossible and the first row would test nothing.
    ASSERT_NE(at, std::string::npos);
    others.erase(at, ca.size());
    const std::string others_file = rig_dir() + "/certs/others-only.pem";
    std::ofstream(others_file) << others;
    // A hashed directory holding only the world's CA, and an empty one.
    const std::string ca_dir = rig_dir() + "/certs/ca-dir", empty_dir = rig_dir() + "/certs/empty-dir";
    fs::create_directories(ca_dir);
    fs::create_directories(empty_dir);
    fs::copy_file(ca_path, ca_dir + "/rig-ca.pem", fs::copy_options::overwrite_existing);
    // OpenSSL finds a certificate in a directory by a file name made from a hash of its subject.
    // This command creates those names; with the plain .pem file alone the issuer would not be
    // found.
    ASSERT_EQ(run("openssl rehash '" + ca_dir + "'").status, 0);

    struct Row {
        const char* name;
        std::vector<std::string> env;
        const char* expect;
    };
    // A bare name removes the variable, so each row controls both of them whatever the outer
    // environment holds. The empty directory must fail: a variable that is set replaces the
    // default store and does not add to it.
    const Row rows[] = {
        {"bundle without the issuer", {"SSL_CERT_FILE=" + others_file, "SSL_CERT_DIR"}, "unavailable"},
        {"bundle of the issuer alone", {"SSL_CERT_FILE=" + ca_path, "SSL_CERT_DIR"}, "ok"},
        {"directory with the issuer", {"SSL_CERT_FILE", "SSL_CERT_DIR=" + ca_dir}, "ok"},
        {"empty directory: no fallback", {"SSL_CERT_FILE", "SSL_CERT_DIR=" + empty_dir}, "unavailable"},
        {"neither: libcurl's default bundle", {"SSL_CERT_FILE", "SSL_CERT_DIR"}, "ok"},
    };
    set_routes(json::array({route("/api/auth/refresh", {{"json", {{"token", "a"}, {"refreshToken", "r"}}}})}));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Counted anew for each row, because the requests of the accepted rows stay in the log.
        size_t since = requests().size();
        std::vector<std::string> env = row.env;
        // The child learns the outcome to expect through this variable, since its command line
        // carries only the filter.
        env.push_back(std::string("SIGNWELL_EXPECT=") + row.expect);
        EXPECT_EQ(run_child("ServiceTrustChild.*", env), 0);
        // Refused peers never see the request.
        EXPECT_EQ(requests_to("/api/auth/refresh", since).size(), std::string(row.expect) == "ok" ? 1u : 0u);
    }
    set_routes(json::array());
}

TEST(ServiceTrustChild, Call) {
    if (!in_child()) GTEST_SKIP() << "runs in a child process";
    const std::string expect = std::getenv("SIGNWELL_EXPECT");
    auto client = signwell::http_client();
    // The route answers with a valid reply in every case, so only the decision about the
    // certificate can make this call fail.
    auto r = signwell::refresh_session(*client, kToken);
    if (expect == "ok") {
        EXPECT_TRUE(r);
    } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), signwell::NetErr::Unavailable);
    }
}

// ---- sign-out everywhere ----

using SignOut = Live;

TEST_F(SignOut, StoredRecordLogoutThenDeleteThenMarker) {
    auto ids = signwell::vault_entry_ids();
    auto rec = signwell::SharedRecord::create("user-1", kToken);
    ASSERT_TRUE(signwell::vault_store(ids, rec->to_json()));
    auto ctx = context();
    // Read before the sign-out, so the marker must be at least this value. Equality is allowed
    // because both can fall within the same millisecond.
    int64_t before = signwell::now_ms();
    auto out = signwell::sign_out_shared(ctx);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->record_removed);
    auto sent = requests_to("/api/auth/logout", m_since);
    ASSERT_EQ(sent.size(), 1u);
    // The token from the stored record is what gets sent, so the record has to be read before it
    // is deleted.
    EXPECT_EQ(sent[0]["body"], R"({"everywhere":true,"refreshToken":")" + kToken + R"("})");
    EXPECT_EQ(item_count(), 0);
    EXPECT_GE(signwell::read_signed_out_at(m_dir), before);
    // The lock file exists only while the sign-out runs; a leftover would look like a held lock to
    // whoever looks for the file.
    EXPECT_FALSE(fs::exists(m_dir + "/device.lock"));
}

TEST_F(SignOut, NoRecordOrAnInvalidItemSendsNothingAndRemovesTheItem) {
    // The item's secret as stored ("" for no item): none holds a valid record.
    const std::pair<const char*, std::string> cases[] = {
        {"no item", ""},
        {"another version", R"({"v":2})"},
        {"not JSON", "not json"},
        {"not UTF-8", "\xff\xfe{}"},
    };
    for (const auto& [name, secret] : cases) {
        SCOPED_TRACE(name);
        // The first case leaves the store empty. For the others the count of 1 shows that there
        // was an item to remove, so the count of 0 below means something.
        if (!secret.empty()) {
            ASSERT_EQ(run("secret-tool store --label=invalid " + item_attrs(), secret).status, 0);
            ASSERT_EQ(item_count(), 1);
        }
        int64_t old = signwell::read_signed_out_at(m_dir);
        auto ctx = context();
        auto out = signwell::sign_out_shared(ctx);
        ASSERT_TRUE(out) << out.error().word();
        // The flag speaks of a valid record, not of the item: it is false even in the cases where
        // an unusable item was deleted.
        EXPECT_FALSE(out->record_removed);
        EXPECT_EQ(item_count(), 0);
        // All four cases share one directory, so the marker must grow each time, even when two
        // sign-outs fall within the same millisecond.
        EXPECT_GT(signwell::read_signed_out_at(m_dir), old);
        EXPECT_FALSE(fs::exists(m_dir + "/device.lock"));
    }
    EXPECT_TRUE(requests_to("/api/auth/logout", m_since).empty());
}

TEST_F(SignOut, ServiceFailureDoesNotKeepTheRecord) {
    auto ids = signwell::vault_entry_ids();
    // One failure comes as an answer and the other as a dropped connection. In both the local
    // sign-out must go through, so that a server in trouble cannot keep the user signed in on this
    // device.
    for (json fields : {json{{"status", 500}}, json{{"close", true}}}) {
        SCOPED_TRACE(fields.dump());
        set_routes(json::array({route("/api/auth/logout", fields)}));
        // Stored again in each round, because the sign-out of the round before removed it.
        ASSERT_TRUE(signwell::vault_store(ids, signwell::SharedRecord::create("u1", kToken)->to_json()));
        int64_t old = signwell::read_signed_out_at(m_dir);
        auto ctx = context();
        auto out = signwell::sign_out_shared(ctx);
        ASSERT_TRUE(out);
        EXPECT_TRUE(out->record_removed);
        EXPECT_EQ(item_count(), 0);
        EXPECT_GT(signwell::read_signed_out_at(m_dir), old);
    }
}

TEST_F(SignOut, MarkerAheadOfTheClockGrowsByOne) {
    // The sign-out has not run yet, so nothing has made the directory, and a stream cannot create
    // one.
    fs::create_directories(m_dir);
    // 3'600'000 ms is one hour, far enough ahead that the clock cannot catch up during the test.
    int64_t ahead = signwell::now_ms() + 3'600'000;
    std::ofstream(m_dir + "/signed-out-at") << ahead << "\n";
    auto ctx = context();
    auto out = signwell::sign_out_shared(ctx);
    ASSERT_TRUE(out);
    // Writing the current time would move the marker back by an hour. It goes up by one instead,
    // so anyone who compares it with an older value still sees a new sign-out.
    EXPECT_EQ(signwell::read_signed_out_at(m_dir), ahead + 1);
}

TEST_F(SignOut, LockHeldElsewhereIsBusyAndChangesNothing) {
    auto ids = signwell::vault_entry_ids();
    std::string text = signwell::SharedRecord::create("u1", kToken)->to_json();
    ASSERT_TRUE(signwell::vault_store(ids, text));
    // With no waiting time this succeeds only if the lock is free, which it is in a directory of
    // the test's own.
    auto holder = signwell::acquire_device_lock(m_dir, 0ms);
    ASSERT_TRUE(holder);
    // Written after the lock was taken, because taking it also creates the directory. 77 is easy
    // to recognise and far below any time from the clock.
    std::ofstream(m_dir + "/signed-out-at") << "77\n";
    auto ctx = context();
    // Short, since the holder never lets go and the full waiting time would only make the test
    // slower.
    ctx.lock_wait = 300ms;
    auto out = signwell::sign_out_shared(ctx);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().word(), "busy");
    // Record, marker and request log are all checked: the lock comes before every other step, so a
    // busy device is left exactly as it was.
    EXPECT_EQ(lookup_secret(), text);
    EXPECT_EQ(signwell::read_signed_out_at(m_dir), 77);
    EXPECT_TRUE(requests_to("/api/auth/logout", m_since).empty());
    // The waiting side must not have taken over or removed the lock of the first holder.
    EXPECT_TRUE(holder->held());
}

}  // namespace

int main(int argc, char** argv) {
    // Never against the desktop's own keyring or network: only inside the test world.
    if (!std::getenv("RIG_DIR")) {
        std::fprintf(stderr, "signwell_live_test: run it inside tests/rig/world.sh\n");
        // Differs from the 1 that failed tests give, so a script can tell a wrong start from a
        // failure.
        return 2;
    }
    // Resolved to an absolute path, so run_child can start the program whatever the current
    // directory is.
    g_self = fs::canonical("/proc/self/exe").string();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
