#include "signwell/src/net/vault.h"

#include "config/settings.h"
#include "platform/base/text.h"

namespace signwell {

VaultIds vault_entry_ids() { return VaultIds{settings::kServiceId, kVaultAccount}; }

base::Result<secret::Entry> open_vault_entry(const VaultIds& ids) {
    return secret::open_entry(ids.service, ids.account, "default");
}

base::Result<void> vault_store(const VaultIds& ids, const std::string& text) {
    auto entry = open_vault_entry(ids);
    if (!entry) return entry.error();
    return secret::secret_store_set(*entry, text);
}

namespace {

// The record in a stored secret: none when the secret is no valid record.
std::optional<SharedRecord> record_in(const std::string& text) {
    auto record = parse_record_json(text);
    // An item that holds no valid record reads as no record at all.
    if (!record || !record_valid(*record)) return std::nullopt;
    return std::move(*record);
}

}  // namespace

base::Result<std::optional<SharedRecord>> read_shared_record(const VaultIds& ids) {
    auto entry = open_vault_entry(ids);
    if (!entry) return entry.error();
    auto text = secret::secret_store_get(*entry);
    if (!text) return text.error();
    if (!text->has_value()) return std::optional<SharedRecord>();
    return record_in(**text);
}

base::Result<std::optional<SharedRecord>> read_record_to_remove(const VaultIds& ids) {
    auto entry = open_vault_entry(ids);
    if (!entry) return entry.error();
    auto bytes = secret::secret_store_get_bytes(*entry);
    if (!bytes) return bytes.error();
    if (!bytes->has_value() || !base::is_valid_utf8(**bytes)) return std::optional<SharedRecord>();
    return record_in(**bytes);
}

base::Result<void> vault_delete(const VaultIds& ids) {
    auto entry = open_vault_entry(ids);
    if (!entry) return entry.error();
    return secret::secret_store_delete(*entry);
}

}  // namespace signwell
