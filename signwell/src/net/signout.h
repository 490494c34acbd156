#pragma once
// The sign-in context that each sign-in operation builds for itself, the
// failure type of the sign-in jobs, and sign-out everywhere.
//
//   auto ctx = signwell::make_signin_context();
//   auto out = signwell::sign_out_shared(ctx);
//   if (!out) report(out.error().word());

#include <chrono>
#include <memory>
#include <string>

#include "platform/http/client.h"
#include "signwell/src/net/device.h"
#include "signwell/src/net/outcome.h"
#include "signwell/src/net/vault.h"

namespace signwell {

inline constexpr std::chrono::milliseconds kLockWait{3000};

struct SigninContext {
    VaultIds vault;
    std::string dir;
    std::chrono::milliseconds lock_wait{kLockWait};
    std::unique_ptr<http::Client> client;
};

// Builds the directory, then the ids, then the client; the lock wait is 3 s.
SigninContext make_signin_context();

struct SigninError {
    enum class Kind { Busy, Refused, NoVault, Other };
    Kind kind;
    std::string text;  // for Other: the word itself

    static SigninError busy() { return {Kind::Busy, {}}; }
    static SigninError refused() { return {Kind::Refused, {}}; }
    static SigninError no_vault() { return {Kind::NoVault, {}}; }
    static SigninError other(std::string text) { return {Kind::Other, std::move(text)}; }

    // "busy", "refused", "no-vault", or the text of Other.
    std::string word() const;
};

struct SignedOut {
    bool record_removed;  // a valid shared record was present and is gone
};

// Under the device lock: sends the logout call when a record is stored,
// deletes the item (also an invalid one), then advances the sign-out marker.
// Fails only as Busy (no lock) or NoVault (the store could not be read or the
// item not deleted); the logout call and the marker never make it fail.
// `before_marker`, when given, receives the new stamp before the marker holds it.
Outcome<SignedOut, SigninError> sign_out_shared(SigninContext& ctx, const StampHook& before_marker = {});

}  // namespace signwell
