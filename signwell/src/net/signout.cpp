#include "signwell/src/net/signout.h"

#include "signwell/src/net/device.h"
#include "signwell/src/net/service.h"

namespace signwell {

SigninContext make_signin_context() {
    SigninContext ctx;
    ctx.dir = signin_dir();
    ctx.vault = vault_entry_ids();
    ctx.lock_wait = kLockWait;
    ctx.client = http_client();
    return ctx;
}

std::string SigninError::word() const {
    switch (kind) {
    case Kind::Busy: return "busy";
    case Kind::Refused: return "refused";
    case Kind::NoVault: return "no-vault";
    case Kind::Other: return text;
    }
    return text;
}

Outcome<SignedOut, SigninError> sign_out_shared(SigninContext& ctx, const StampHook& before_marker) {
    auto lock = acquire_device_lock(ctx.dir, ctx.lock_wait);
    if (!lock) return SigninError::busy();
    // `lock` is released when this function returns, after everything below.

    // An item that cannot be read as a record (not even as text) is removed
    // below like any other item without a valid record.
    auto record = read_record_to_remove(ctx.vault);
    if (!record) return SigninError::no_vault();

    // The logout call goes first, while the refresh token is still known.
    if (record->has_value() && ctx.client) send_logout(*ctx.client, (*record)->refresh_token);

    if (auto deleted = vault_delete(ctx.vault); !deleted) return SigninError::no_vault();

    [[maybe_unused]] auto stamp = advance_signed_out_at(ctx.dir, before_marker);
    return SignedOut{record->has_value()};
}

}  // namespace signwell
