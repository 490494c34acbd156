#pragma once
// The sign-in library shared by the ecosystem's desktop shells, in one include:
//
//   signwell/src/net/record.h   SharedRecord, token_chars_ok, the strict reader
//   signwell/src/net/vault.h    VaultIds, open_vault_entry, vault_store, read_shared_record,
//                               read_record_to_remove, vault_delete
//   signwell/src/net/device.h   signin_dir, acquire_device_lock, DeviceLock, LockError,
//                               read_signed_out_at, advance_signed_out_at, now_ms
//   signwell/src/net/service.h  http_client, request_ticket, exchange_ticket, refresh_session,
//                               send_logout, read_json_response, NetErr
//   signwell/src/net/signout.h  SigninContext, SigninError, sign_out_shared
//   signwell/src/url/handoff.h  percent_encode, normalize_next_path, session_url

#include "signwell/src/net/device.h"
#include "signwell/src/net/record.h"
#include "signwell/src/net/service.h"
#include "signwell/src/net/signout.h"
#include "signwell/src/net/vault.h"
#include "signwell/src/url/handoff.h"
