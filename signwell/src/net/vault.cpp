#include "signwell/src/net/vault.h"

#include "config/settings.h"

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

base::Result<std::optional<SharedRecord>> read_shared_record(const VaultIds& ids) {
    auto entry = open_vault_entry(ids);
    if (!entry) return entry.error();
    auto text = secret::secret_store_get(*entry);
    if (!text) return text.error();
    if (!text->has_value()) return std::optional<SharedRecord>();
    auto record = parse_record_json(**text);
    // An item that holds no valid record reads as no record at all.
    if (!record || !record_valid(*record)) return std::optional<SharedRecord>();
    return std::optional<SharedRecord>(std::move(*record));
}

base::Result<void> vault_delete(const VaultIds& ids) {
    auto entry = open_vault_entry(ids);
    if (!entry) return entry.error();
    return secret::secret_store_delete(*entry);
}

}  // namespace signwell
