// The panel page's sign-in commands and the blocking jobs behind them.

#include <memory>
#include <string>
#include <utility>

#include "platform/base/text.h"
#include "signwell/src/net/device.h"
#include "signwell/src/net/record.h"
#include "signwell/src/net/service.h"
#include "signwell/src/net/signout.h"
#include "signwell/src/net/vault.h"
#include "src/main/dispatcher.h"
#include "src/main/panel.h"
#include "src/signin/log.h"
#include "src/signin/signin.h"

namespace shell {

namespace {

using webshell::App;
using webshell::InvokeMessage;
using webshell::Json;

constexpr const char kNotOwnPage[] = "no";

// The handles of a job that was given its directory by its command.
signwell::SigninContext context_for(const std::string& dir) {
    signwell::SigninContext ctx;
    ctx.dir = dir;
    ctx.vault = signwell::vault_entry_ids();
    ctx.lock_wait = signwell::kLockWait;
    ctx.client = signwell::http_client();
    return ctx;
}

// A failed call of the sign-in service: a refusal keeps its own kind, the
// rest carry their word.
signwell::SigninError from_net(signwell::NetErr e) {
    if (e == signwell::NetErr::Refused) return signwell::SigninError::refused();
    return signwell::SigninError::other(signwell::net_err_word(e));
}

using JobOutcome = signwell::Outcome<bool, signwell::SigninError>;

// Stores the session of a client-session reply as the shared record.
JobOutcome store_session(const signwell::SigninContext& ctx, const signwell::ClientSession& session) {
    auto record = signwell::SharedRecord::create(session.user_id, session.refresh_token);
    if (!record) return signwell::SigninError::no_vault();
    if (!signwell::vault_store(ctx.vault, record->to_json())) return signwell::SigninError::no_vault();
    return true;
}

// The steps that mint and adopt share after the lock: mint first turns the
// page's access token into a ticket, adopt starts from the page's ticket.
JobOutcome write_record_from(signwell::SigninContext& ctx, const std::string& credential, bool is_access_token) {
    std::string ticket = credential;
    if (is_access_token) {
        // Sent as the page gave it: the blank test above only rejects empty tokens.
        auto issued = signwell::request_ticket(*ctx.client, credential);
        if (!issued) return from_net(issued.error());
        ticket = std::move(*issued);
    }
    auto session = signwell::exchange_ticket(*ctx.client, ticket);
    if (!session) return from_net(session.error());
    return store_session(ctx, *session);
}

base::Result<bool> run_record_job(const std::string& dir, const std::string& credential, bool is_access_token) {
    const char* log_head = is_access_token ? "mint: " : "adopt: ";
    JobOutcome out = signwell::SigninError::busy();
    {
        signwell::SigninContext ctx = context_for(dir);
        if (base::is_blank(credential)) {
            out = signwell::SigninError::other(is_access_token ? "bad-token" : "bad-ticket");
        } else {
            auto lock = signwell::acquire_device_lock(ctx.dir, ctx.lock_wait);
            if (lock) {
                out = write_record_from(ctx, credential, is_access_token);
                lock->release();
            }
        }
    }  // context released before the line
    if (out) {
        signin_log(std::string(log_head) + "shared record written");
        return true;
    }
    std::string word = out.error().word();
    signin_log(log_head + word);
    return base::Error{word};
}

// ---- Answers --------------------------------------------------------------------------

// The calling window, or the answered fault when the call came from elsewhere.
const webshell::Window* calling_window(const InvokeMessage& msg) {
    if (msg.window) return &*msg.window;
    msg.responder.reject("command `" + msg.command + "`: the call did not come from a window with a web view");
    return nullptr;
}

void answer_bool(const webshell::Responder& responder, const base::Result<bool>& r) {
    if (r) responder.resolve(*r);
    else responder.reject(r.error().message);
}

// Runs `job` on the blocking pool and hands its result, or "worker" when it
// could not be joined, to `then` on the async runtime.
void on_blocking_pool(App& app, std::function<base::Result<bool>()> job,
                      std::function<void(base::Result<bool>)> then) {
    app.spawn_blocking<base::Result<bool>>(
        std::move(job), [then = std::move(then)](base::Result<base::Result<bool>> joined) {
            if (!joined) then(base::Error{"worker"});
            else then(std::move(*joined));
        });
}

using ForgetWorker = base::Result<bool> (*)(const std::string& dir);

// Signs out everywhere through the blocking pool with `worker`: true when a
// record was removed, false when there was none or the switch is off, or the
// failure word.
void forget_shared_session(App& app, ForgetWorker worker, std::function<void(base::Result<bool>)> then) {
    if (!shared_signin_enabled()) {
        then(false);
        return;
    }
    std::string dir = signwell::signin_dir();
    on_blocking_pool(app, [dir = std::move(dir), worker] { return worker(dir); }, std::move(then));
}

base::Result<bool> run_forget_job(const std::string& dir, const signwell::StampHook& before_marker) {
    signwell::Outcome<signwell::SignedOut, signwell::SigninError> out = signwell::SigninError::busy();
    {
        signwell::SigninContext ctx = context_for(dir);
        out = signwell::sign_out_shared(ctx, before_marker);
    }
    if (!out) {
        std::string word = out.error().word();
        signin_log("forget: " + word);
        return base::Error{word};
    }
    signin_log(out->record_removed ? "forget: record removed" : "forget: no record");
    return out->record_removed;
}

// mint and share: window, argument, caller, switch, then the job.
void record_command(App& app, InvokeMessage& msg, const char* key, bool is_access_token) {
    const webshell::Window* window = calling_window(msg);
    if (!window) return;
    // Read before the caller check: a call without it is answered as the
    // argument fault whoever makes it.
    auto credential = msg.args.text(key);
    if (!credential) {
        msg.responder.reject(credential.error().message);
        return;
    }
    if (!is_own_main_page(*window)) {
        msg.responder.reject(kNotOwnPage);
        return;
    }
    if (!shared_signin_enabled()) {
        msg.responder.resolve(false);
        return;
    }
    std::string dir = signwell::signin_dir();
    on_blocking_pool(
        app,
        [dir = std::move(dir), text = std::move(*credential), is_access_token] {
            return is_access_token ? signin_mint_worker(dir, text) : signin_adopt_worker(dir, text);
        },
        [responder = msg.responder](base::Result<bool> r) { answer_bool(responder, r); });
}

}  // namespace

// ---- Jobs ------------------------------------------------------------------------------

base::Result<bool> signin_mint_worker(const std::string& dir, const std::string& access) {
    return run_record_job(dir, access, true);
}

base::Result<bool> signin_adopt_worker(const std::string& dir, const std::string& ticket) {
    return run_record_job(dir, ticket, false);
}

base::Result<bool> signin_forget_worker(const std::string& dir) { return run_forget_job(dir, {}); }

base::Result<bool> signin_forget_here_worker(const std::string& dir) {
    // The new stamp is swapped in before the marker file holds it, so no check
    // of this shell's watcher can find it there and take it for a sign-out
    // made elsewhere.
    return run_forget_job(dir, [](int64_t stamp) { last_seen_signout.exchange(stamp); });
}

// ---- Commands --------------------------------------------------------------------------

void tavro_signin_state(App&, InvokeMessage& msg) {
    const webshell::Window* window = calling_window(msg);
    if (!window) return;
    if (!is_own_main_page(*window)) {
        msg.responder.reject(kNotOwnPage);
        return;
    }
    bool signed_in = false;
    if (shared_signin_enabled()) {
        // A read only: no lock, no request. A store that fails counts as no record.
        signwell::SigninContext ctx = signwell::make_signin_context();
        auto record = signwell::read_shared_record(ctx.vault);
        signed_in = record.ok() && record->has_value();
    }
    msg.responder.resolve(Json{{"signed_in", signed_in}});
}

void tavro_signin_mint(App& app, InvokeMessage& msg) { record_command(app, msg, "access", true); }

void tavro_signin_share(App& app, InvokeMessage& msg) { record_command(app, msg, "ticket", false); }

void tavro_signin_forget(App& app, InvokeMessage& msg) {
    // Any page that the command grants admit may sign the user out.
    forget_shared_session(app, signin_forget_worker,
                          [responder = msg.responder](base::Result<bool> r) { answer_bool(responder, r); });
}

void tavro_signin_forget_here(App& app, InvokeMessage& msg) {
    const webshell::Window* found = calling_window(msg);
    if (!found) return;
    if (!is_own_main_page(*found)) {
        msg.responder.reject(kNotOwnPage);
        return;
    }
    forget_shared_session(app, signin_forget_here_worker, [responder = msg.responder, window = *found](base::Result<bool> r) {
        if (!r) {
            responder.reject(r.error().message);
            return;
        }
        // The worker took the stamp it wrote as seen before writing it; the
        // marker read here confirms it (and undoes it when the write failed).
        last_seen_signout.exchange(signwell::read_signed_out_at(signwell::signin_dir()));
        signin_log("forget: this app clears its cookies now");
        (void)window.clear_browsing_data();
        (void)window.navigate(panel_address());
        responder.resolve(*r);
    });
}

}  // namespace shell
