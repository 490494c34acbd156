// The start step: renew the stored shared session and turn it into a one-time
// hand-off address, so that the main window opens already signed in.

#include <future>
#include <memory>
#include <thread>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/http/client.h"
#include "platform/secret/secret_store.h"
#include "signwell/src/net/device.h"
#include "signwell/src/net/record.h"
#include "signwell/src/net/service.h"
#include "signwell/src/net/signout.h"
#include "signwell/src/net/vault.h"
#include "signwell/src/url/handoff.h"
#include "src/signin/log.h"
#include "src/signin/signin.h"

namespace shell {

namespace {

// What happened under the lock: the hand-off address, or why there is none.
struct Renewal {
    std::optional<std::string> handoff;
    StartReason reason = StartReason::NoRecord;
};

Renewal own_signin(StartReason reason) { return Renewal{std::nullopt, reason}; }

// What the per-process set-up takes from the environment. It is read on the
// main thread before the helper thread starts, and the helper reads nothing
// there itself: GTK's initialisation changes the environment meanwhile, and
// getenv is not safe against a concurrent setenv or unsetenv. The keyring's
// half that needs the environment (the session bus connection, the proxy) is
// made here too; the helper does the round trips and the key exchange.
struct PreparationInputs {
    secret::StoreOpening store;  // empty: the step's first keyring read connects
    http::TrustSources trust;    // SSL_CERT_FILE, SSL_CERT_DIR
};

// The per-process set-up started by `prepare_start_step`, taken by the step,
// and the trust store's sources, which the step uses too.
std::mutex g_prepared_mutex;
std::shared_future<void> g_prepared;
std::optional<http::TrustSources> g_trust;

// Main thread, with the mutex held: the trust store's sources, read on the
// first call and kept, with libcurl initialised (which reads the environment too).
http::TrustSources trust_sources() {
    if (!g_trust) g_trust = http::trust_sources_from_environment();
    http::init_library();
    return *g_trust;
}

// On a detached helper thread: the Secret Service connection's encrypted
// session (D-Bus round trips and a key exchange) when `in` holds a begun
// connection, then TLS. The helper gets everything by value. The future does
// not wait for the thread when dropped, so a step that finds the lock busy
// never waits for a slow keyring. An invalid future when no thread can be had:
// the step then does it all itself.
std::shared_future<void> start_preparation(PreparationInputs in) {
    auto done = std::make_shared<std::promise<void>>();
    std::shared_future<void> ready = done->get_future().share();
    try {
        std::thread([done, in = std::move(in)]() mutable {
            // A failure shows again at the read, which then connects as usual.
            if (in.store) (void)secret::finish_default_store(std::move(in.store));
            http::prepare_tls(in.trust);
            done->set_value();
        }).detach();
    } catch (const std::system_error&) {
        return {};
    }
    return ready;
}

// Read, renew, store, ticket: everything that needs the device lock. The
// stored record is deleted only when the service refused the session.
Renewal renew_under_lock(signwell::SigninContext& ctx, std::string_view start_address) {
    auto stored = signwell::read_shared_record(ctx.vault);
    if (!stored) return own_signin(StartReason::NoVault);
    if (!stored->has_value()) return own_signin(StartReason::NoRecord);
    const signwell::SharedRecord& record = **stored;

    // A reply without both tokens comes back as a bad reply: offline, and
    // the record is kept for a later start.
    auto renewed = signwell::refresh_session(*ctx.client, record.refresh_token);
    if (!renewed) {
        if (renewed.error() == signwell::NetErr::Refused) {
            (void)signwell::vault_delete(ctx.vault);
            return own_signin(StartReason::Refused);
        }
        return own_signin(StartReason::Offline);
    }

    auto next_record = signwell::SharedRecord::create(record.user_id, renewed->refresh_token);
    if (!next_record) return own_signin(StartReason::NoVault);
    if (!signwell::vault_store(ctx.vault, next_record->to_json())) return own_signin(StartReason::NoVault);

    auto ticket = signwell::request_ticket(*ctx.client, renewed->token);
    if (!ticket) {
        if (ticket.error() == signwell::NetErr::Refused) {
            // The session just renewed is no good either: drop it.
            (void)signwell::vault_delete(ctx.vault);
            return own_signin(StartReason::Refused);
        }
        return own_signin(StartReason::Offline);
    }

    std::string next = signwell::normalize_next_path(start_address);
    return Renewal{signwell::session_url(*ticket, next), StartReason::NoRecord};
}

}  // namespace

const char* start_reason_word(StartReason reason) {
    switch (reason) {
    case StartReason::NoRecord: return "no-record";
    case StartReason::Refused: return "refused";
    case StartReason::Offline: return "offline";
    case StartReason::Busy: return "busy";
    case StartReason::NoVault: return "no-vault";
    }
    return "no-record";
}

StartOutcome run_start_step(std::string_view start_address) {
    StartOutcome out;
    out.address = std::string(start_address);
    if (!shared_signin_enabled()) {
        out.kind = StartOutcome::Kind::Off;
        signin_log("start: off");
        return out;
    }

    Renewal renewal;
    {
        // The Secret Service session and TLS are set up on a helper thread
        // started early by `prepare_start_step`; the step waits for it under
        // the lock. Without it, a helper prepares TLS now while this thread
        // opens the keyring session. Nothing is read before the lock is held.
        std::shared_future<void> store_ready;
        http::TrustSources trust;
        bool prepared = false;
        {
            std::lock_guard<std::mutex> hold(g_prepared_mutex);
            store_ready = std::move(g_prepared);
            prepared = store_ready.valid();
            trust = trust_sources();
            if (!prepared) (void)start_preparation(PreparationInputs{{}, trust});
        }
        if (!prepared) (void)secret::finish_default_store(secret::begin_default_store());  // a failure shows at the read
        // When the helper has not got to TLS yet, the trust store is built
        // here, from the same sources, before the client needs it.
        http::prepare_tls(trust);
        signwell::SigninContext ctx = signwell::make_signin_context();
        // Taken before the lock is tried: a sign-out made before this shell
        // started is never acted on, whatever the outcome below.
        last_seen_signout.exchange(signwell::read_signed_out_at(ctx.dir));

        auto lock = signwell::acquire_device_lock(ctx.dir, ctx.lock_wait);
        if (!lock) {
            renewal = own_signin(StartReason::Busy);
        } else {
            if (store_ready.valid()) store_ready.wait();
            renewal = renew_under_lock(ctx, start_address);
            lock->release();
        }

        if (renewal.handoff) {
            out.kind = StartOutcome::Kind::HandOff;
            out.address = std::move(*renewal.handoff);
            signin_log("start: shared session \u2192 ticket hand-off");
        } else {
            out.kind = StartOutcome::Kind::OwnSignin;
            out.reason = renewal.reason;
            signin_log(std::string("start: own sign-in (") + start_reason_word(renewal.reason) + ")");
        }
    }  // the context, and with it the HTTP client, goes here
    return out;
}

void prepare_start_step() {
    if (!shared_signin_enabled()) return;
    std::lock_guard<std::mutex> hold(g_prepared_mutex);
    if (!g_prepared.valid()) {
        http::TrustSources trust = trust_sources();
        g_prepared = start_preparation(PreparationInputs{secret::begin_default_store(), std::move(trust)});
    }
}

std::string start_shared_session(std::string_view start_address) {
    return run_start_step(start_address).address;
}

}  // namespace shell
