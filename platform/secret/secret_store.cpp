#include "platform/secret/secret_store.h"

// The D-Bus path calls (search by path, one secret by path, encoding a secret
// for the session) are marked unstable by libsecret; they have been unchanged
// since they appeared and save a proxy set-up per item.
#define SECRET_WITH_UNSTABLE 1
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <gcrypt.h>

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

// The object paths of the matching items, unlocked and locked, found without
// making a proxy for each item (that costs several D-Bus round trips per item).
struct Paths {
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    ~Paths() {
        g_strfreev(unlocked);
        g_strfreev(locked);
    }
    bool any_locked() const { return locked && locked[0]; }
    const gchar* first_unlocked() const { return unlocked && unlocked[0] ? unlocked[0] : nullptr; }
};

base::Result<void> search_paths(SecretService* service, const Entry& entry, Paths& out) {
    HashPtr attrs = search_attributes(entry);
    GError* error = nullptr;
    if (!secret_service_search_for_dbus_paths_sync(service, nullptr, attrs.get(), nullptr, &out.unlocked,
                                                   &out.locked, &error))
        return error_from(error);
    return base::success();
}

// Sets the secret of the unlocked item at `path`: one call, with the secret
// encoded for this process's session with the service.
base::Result<void> set_secret_at(SecretService* service, const gchar* path, SecretValue* value) {
    GError* error = nullptr;
    if (!secret_service_ensure_session_sync(service, nullptr, &error)) return error_from(error);
    GVariant* encoded = secret_service_encode_dbus_secret(service, value);
    if (!encoded) return base::Error{"cannot encode the secret for the Secret Service session"};
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    GVariant* reply = g_dbus_connection_call_sync(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy),
                                                  path, "org.freedesktop.Secret.Item", "SetSecret",
                                                  g_variant_new("(@(oayays))", encoded), G_VARIANT_TYPE("()"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) return error_from(error);
    g_variant_unref(reply);
    return base::success();
}

}  // namespace

std::string item_label(const Entry& entry) {
    return entry.username + "@" + entry.service + ":" + entry.target + " (" + kClientName + " " +
           kClientVersion + ")";
}

namespace {

// A new item in the default collection, for an entry that has none.
base::Result<void> create_item(SecretService* store, const Entry& entry, SecretValue* value) {
    HashPtr attrs = search_attributes(entry);
    g_hash_table_insert(attrs.get(), g_strdup("application"), g_strdup(kApplication));
    std::string label = item_label(entry);
    GError* error = nullptr;
    if (!secret_service_store_sync(store, nullptr, attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                   nullptr, &error))
        return error_from(error);
    return base::success();
}

}  // namespace

struct StoreOpening::State {
    GDBusConnection* bus = nullptr;
    SecretService* service = nullptr;  // constructed, not yet initialised
    ~State() {
        if (service) g_object_unref(service);
        if (bus) g_object_unref(bus);
    }
};

StoreOpening::StoreOpening() = default;
StoreOpening::~StoreOpening() = default;
StoreOpening::StoreOpening(StoreOpening&&) noexcept = default;
StoreOpening& StoreOpening::operator=(StoreOpening&&) noexcept = default;

namespace {

void ignore_cancel(GCancellable*, gpointer) {}

// What the libraries under the Secret Service client read from the
// environment once, on first use, is read here on the calling thread first:
// GObject's diagnostic switch (on the first signal connection, which would
// otherwise be the D-Bus worker thread's), libgcrypt's start-up (on the first
// session's key exchange), and the secure-memory pool's switch (read when a
// pool block is made: one small secret is kept for the life of the process,
// so that the block stays and the key exchange's secure memory fits in it).
void read_library_switches() {
    static std::once_flag once;
    std::call_once(once, [] {
        GCancellable* cancellable = g_cancellable_new();
        g_signal_handler_disconnect(cancellable,
                                    g_signal_connect(cancellable, "cancelled", G_CALLBACK(ignore_cancel), nullptr));
        g_object_unref(cancellable);
        (void)gcry_check_version(nullptr);
        static SecretValue* kept = secret_value_new("", 0, "text/plain");
        (void)kept;
    });
}

}  // namespace

StoreOpening begin_default_store() {
    StoreOpening opening;
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return opening;
    {
        std::shared_lock read(g_store_lock);
        if (g_store) return opening;
    }
    read_library_switches();
    auto state = std::make_unique<StoreOpening::State>();
    // The process's shared session bus connection: made here, from the
    // address in the environment, so that the proxy's set-up later finds it
    // made and looks nothing up. It is kept while the proxy lives.
    state->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!state->bus) return opening;
    // Construction reads the service's bus name from the environment.
    state->service = static_cast<SecretService*>(
        g_object_new(SECRET_TYPE_SERVICE, "flags", SECRET_SERVICE_OPEN_SESSION, nullptr));
    opening.m_state = std::move(state);
    return opening;
}

base::Result<void> finish_default_store(StoreOpening opening) {
    if (!opening.m_state) return base::Error{"no Secret Service connection was begun"};
    std::unique_lock write(g_store_lock);
    if (g_store) return base::success();
    GError* error = nullptr;
    SecretService* service = opening.m_state->service;
    if (!g_initable_init(G_INITABLE(service), nullptr, &error)) return error_from(error);
    opening.m_state->service = nullptr;
    g_store = service;  // kept for the life of the process
    return base::success();
}

base::Result<Entry> open_entry(std::string service, std::string username, std::string target) {
    auto store = default_store();
    if (!store) return store.error();
    return Entry{std::move(service), std::move(username), std::move(target)};
}

base::Result<void> secret_store_set(const Entry& entry, std::string_view text) {
    auto store = default_store();
    if (!store) return store.error();
    ValuePtr value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
    {
        // The usual case, one unlocked item or none, by path; a locked one is
        // unlocked by the search below.
        Paths paths;
        if (auto r = search_paths(*store, entry, paths); !r) return r;
        if (!paths.any_locked()) {
            if (const gchar* path = paths.first_unlocked()) return set_secret_at(*store, path, value.get());
            return create_item(*store, entry, value.get());
        }
    }
    ItemList found;
    if (auto r = search(*store, entry, SECRET_SEARCH_NONE, found); !r) return r;
    if (found.items) {
        auto* item = static_cast<SecretItem*>(found.items->data);
        GError* error = nullptr;
        if (!secret_item_set_secret_sync(item, value.get(), nullptr, &error)) return error_from(error);
        return base::success();
    }
    return create_item(*store, entry, value.get());
}

namespace {

// The secret's text, or an error for one that is not valid UTF-8.
base::Result<std::optional<std::string>> secret_text(SecretValue* value) {
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string text(bytes ? bytes : "", bytes ? length : 0);
    if (!base::is_valid_utf8(text)) return base::Error{"the stored secret is not valid UTF-8"};
    return std::optional<std::string>(std::move(text));
}

}  // namespace

base::Result<std::optional<std::string>> secret_store_get(const Entry& entry) {
    auto store = default_store();
    if (!store) return store.error();
    {
        // The usual case, by path: no unlocked item is no entry, else its
        // secret; a locked item is unlocked by the search below.
        Paths paths;
        if (auto r = search_paths(*store, entry, paths); !r) return r.error();
        if (!paths.any_locked()) {
            const gchar* path = paths.first_unlocked();
            if (!path) return std::optional<std::string>();
            GError* error = nullptr;
            ValuePtr value(secret_service_get_secret_for_dbus_path_sync(*store, path, nullptr, &error));
            if (error) return error_from(error);
            if (!value) return base::Error{"the Secret Service returned no secret for the item"};
            return secret_text(value.get());
        }
    }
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
    return secret_text(value.get());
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
