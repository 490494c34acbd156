#include "platform/secret/secret_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "platform/base/text.h"

namespace secret {

namespace {

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct HashFree {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using HashPtr = std::unique_ptr<GHashTable, HashFree>;

struct ValueFree {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueFree>;

// A GList of SecretItem references.
struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// The client's error text for a GError.
std::string secret_store_error_text(const GError* error) {
    if (!error || !error->message) return "unknown Secret Service error";
    return error->message;
}

base::Error error_from(GError* raw) {
    ErrorPtr error(raw);
    return base::Error{secret_store_error_text(error.get())};
}

// The default store: one SecretService proxy for the process, made on first use
// under the lock and then only read.
std::shared_mutex g_store_lock;
SecretService* g_store = nullptr;

base::Result<SecretService*> default_store() {
    {
        std::shared_lock read(g_store_lock);
        if (g_store) return g_store;
    }
    std::unique_lock write(g_store_lock);
    if (g_store) return g_store;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) return error_from(error);
    g_store = service;  // kept for the life of the process
    return g_store;
}

HashPtr search_attributes(const Entry& entry) {
    HashPtr attrs(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attrs.get(), g_strdup("service"), g_strdup(entry.service.c_str()));
    g_hash_table_insert(attrs.get(), g_strdup("username"), g_strdup(entry.username.c_str()));
    g_hash_table_insert(attrs.get(), g_strdup("target"), g_strdup(entry.target.c_str()));
    return attrs;
}

base::Result<void> search(SecretService* service, const Entry& entry, SecretSearchFlags flags,
                          ItemList& out) {
    HashPtr attrs = search_attributes(entry);
    GError* error = nullptr;
    out.items = secret_service_search_sync(service, nullptr, attrs.get(),
                                           static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL |
                                                                          SECRET_SEARCH_UNLOCK),
                                           nullptr, &error);
    if (error) return error_from(error);
    return base::success();
}

}  // namespace

std::string item_label(const Entry& entry) {
    return entry.username + "@" + entry.service + ":" + entry.target + " (" + kClientName + " " +
           kClientVersion + ")";
}

base::Result<Entry> open_entry(std::string service, std::string username, std::string target) {
    auto store = default_store();
    if (!store) return store.error();
    return Entry{std::move(service), std::move(username), std::move(target)};
}

base::Result<void> secret_store_set(const Entry& entry, std::string_view text) {
    auto store = default_store();
    if (!store) return store.error();
    ItemList found;
    if (auto r = search(*store, entry, SECRET_SEARCH_NONE, found); !r) return r;
    ValuePtr value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
    GError* error = nullptr;
    if (found.items) {
        auto* item = static_cast<SecretItem*>(found.items->data);
        if (!secret_item_set_secret_sync(item, value.get(), nullptr, &error)) return error_from(error);
        return base::success();
    }
    HashPtr attrs = search_attributes(entry);
    g_hash_table_insert(attrs.get(), g_strdup("application"), g_strdup(kApplication));
    std::string label = item_label(entry);
    if (!secret_service_store_sync(*store, nullptr, attrs.get(), SECRET_COLLECTION_DEFAULT,
                                   label.c_str(), value.get(), nullptr, &error))
        return error_from(error);
    return base::success();
}

base::Result<std::optional<std::string>> secret_store_get(const Entry& entry) {
    auto store = default_store();
    if (!store) return store.error();
    ItemList found;
    if (auto r = search(*store, entry, SECRET_SEARCH_LOAD_SECRETS, found); !r) return r.error();
    if (!found.items) return std::optional<std::string>();
    auto* item = static_cast<SecretItem*>(found.items->data);
    ValuePtr value(secret_item_get_secret(item));
    if (!value) {
        // Not loaded with the search (for example a collection locked again): ask for it.
        GError* error = nullptr;
        if (!secret_item_load_secret_sync(item, nullptr, &error)) return error_from(error);
        value.reset(secret_item_get_secret(item));
        if (!value) return base::Error{"the Secret Service returned no secret for the item"};
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string text(bytes ? bytes : "", bytes ? length : 0);
    if (!base::is_valid_utf8(text)) return base::Error{"the stored secret is not valid UTF-8"};
    return std::optional<std::string>(std::move(text));
}

base::Result<void> secret_store_delete(const Entry& entry) {
    auto store = default_store();
    if (!store) return store.error();
    ItemList found;
    if (auto r = search(*store, entry, SECRET_SEARCH_NONE, found); !r) return r;
    for (GList* l = found.items; l; l = l->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &error))
            return error_from(error);
    }
    return base::success();
}

}  // namespace secret
