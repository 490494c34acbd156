#pragma once
// The shared record's item in the desktop's secret store.
//
//   auto ids = signwell::vault_entry_ids();
//   auto rec = signwell::read_shared_record(ids);  // error text, none, or a record

#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/secret/secret_store.h"
#include "signwell/src/net/record.h"

namespace signwell {

inline constexpr const char kVaultAccount[] = "shared";

struct VaultIds {
    std::string service;  // the ecosystem's service id, the same in every shell
    std::string account;  // "shared"
};

VaultIds vault_entry_ids();

// The credential of (service, account) with the default target in the
// process's default store.
base::Result<secret::Entry> open_vault_entry(const VaultIds& ids);

// Stores `text` as the item's secret (creating the item when there is none).
base::Result<void> vault_store(const VaultIds& ids, const std::string& text);

// The stored record; none when there is no item or the item holds no valid
// record; an error text when the store fails.
base::Result<std::optional<SharedRecord>> read_shared_record(const VaultIds& ids);

// As read_shared_record, but a secret that is not valid UTF-8 reads as none,
// like any other item that holds no valid record: for callers that go on to
// delete the item (sign-out), which must remove such an item too.
base::Result<std::optional<SharedRecord>> read_record_to_remove(const VaultIds& ids);

// Deletes the item; no item is success.
base::Result<void> vault_delete(const VaultIds& ids);

}  // namespace signwell
