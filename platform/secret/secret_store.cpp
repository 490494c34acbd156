#include "platform/secret/secret_store.h"

// The D-Bus path calls (search by path, deleting by path, encoding and decoding
// a secret for the session) are marked unstable by libsecret; they have been
// unchanged since they appeared and save a proxy set-up per item.
#define SECRET_WITH_UNSTABLE 1
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <gcrypt.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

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

struct VariantFree {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantFree>;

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

// ---- the bound of one call -------------------------------------------------------

// Cancels each armed GCancellable at its deadline. One thread for the process,
// started on first use; it sleeps while nothing is armed.
class Watchdog {
public:
    using Clock = std::chrono::steady_clock;
    using Key = std::pair<Clock::time_point, unsigned long long>;

    static Watchdog& get() {
        // Never destroyed: the thread may still wait on it while the process exits.
        static Watchdog* the = new Watchdog;
        return *the;
    }

    Key arm(GCancellable* c, Clock::time_point deadline) {
        std::lock_guard hold(m_lock);
        if (!m_started) {
            std::thread([this] { run(); }).detach();
            m_started = true;
        }
        Key key{deadline, ++m_next};
        m_armed.emplace(key, G_CANCELLABLE(g_object_ref(c)));
        m_wake.notify_one();
        return key;
    }

    // Forgets `key` when it has not fired yet.
    void disarm(const Key& key) {
        GCancellable* c = nullptr;
        {
            std::lock_guard hold(m_lock);
            auto it = m_armed.find(key);
            if (it == m_armed.end()) return;
            c = it->second;
            m_armed.erase(it);
        }
        g_object_unref(c);
    }

private:
    void run() {
        std::unique_lock hold(m_lock);
        for (;;) {
            if (m_armed.empty()) {
                m_wake.wait(hold);
                continue;
            }
            auto first = m_armed.begin();
            if (Clock::now() < first->first.first) {
                m_wake.wait_until(hold, first->first.first);
                continue;
            }
            GCancellable* c = first->second;
            m_armed.erase(first);
            hold.unlock();
            g_cancellable_cancel(c);
            g_object_unref(c);
            hold.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::map<Key, GCancellable*> m_armed;
    unsigned long long m_next = 0;
    bool m_started = false;
};

// The deadline of one store call: every D-Bus round trip it makes is given this
// cancellable, which the watchdog cancels when the bound has passed.
class Bound {
public:
    Bound()
        : m_cancellable(g_cancellable_new()),
          m_key(Watchdog::get().arm(m_cancellable,
                                    Watchdog::Clock::now() + std::chrono::seconds(kCallBoundSeconds))) {}
    ~Bound() {
        Watchdog::get().disarm(m_key);
        g_object_unref(m_cancellable);
    }
    Bound(const Bound&) = delete;
    Bound& operator=(const Bound&) = delete;

    GCancellable* cancellable() const { return m_cancellable; }
    bool passed() const { return g_cancellable_is_cancelled(m_cancellable); }

    // The error of a call that failed with `raw` (taken over): the bound's
    // text when the bound has passed, else the service's own.
    base::Error error_of(GError* raw) const {
        ErrorPtr error(raw);
        if (passed()) return base::Error{kNoAnswerText};
        return base::Error{secret_store_error_text(error.get())};
    }

private:
    GCancellable* m_cancellable;
    Watchdog::Key m_key;
};

// ---- the connection --------------------------------------------------------------

// One connection to the Secret Service: the proxy with its open session, and the
// unique bus name that answered for the service when it was made.
struct Store {
    SecretService* service = nullptr;
    std::string owner;
    ~Store() {
        if (service) g_object_unref(service);
    }
};
using StorePtr = std::shared_ptr<Store>;

// The default store of the process: made on first use, shared by every later
// call, and replaced only when a call finds its service gone.
std::shared_mutex g_store_lock;
StorePtr g_store;

// A connection for `service`, a proxy with its session open (the reference is
// taken over), noting which process answers for the service now.
StorePtr store_of(SecretService* service) {
    auto store = std::make_shared<Store>();
    store->service = service;
    if (gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service))) {
        store->owner = owner;
        g_free(owner);
    }
    return store;
}

base::Result<StorePtr> connect_store(const Bound& bound) {
    GError* error = nullptr;
    // A proxy of our own (not libsecret's shared one), so that a dropped
    // connection is really gone and the next one opens a new session.
    SecretService* service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, bound.cancellable(), &error);
    if (!service) return bound.error_of(error);
    return store_of(service);
}

base::Result<StorePtr> default_store(const Bound& bound) {
    {
        std::shared_lock read(g_store_lock);
        if (g_store) return g_store;
    }
    // Connecting happens outside the lock, so a slow service holds up no other
    // caller past its own bound; the first connection made is the one kept.
    auto made = connect_store(bound);
    if (!made) return made.error();
    std::unique_lock write(g_store_lock);
    if (!g_store) g_store = *made;
    return g_store;
}

// Forgets `store` as the default one (unless another call has replaced it already).
void drop_store(const StorePtr& store) {
    std::unique_lock write(g_store_lock);
    if (g_store == store) g_store.reset();
}

bool remote_error_is(const GError* error, const char* name) {
    gchar* remote = g_dbus_error_get_remote_error(error);
    bool same = remote && g_strcmp0(remote, name) == 0;
    g_free(remote);
    return same;
}

// One attempt of a store call on one connection. `fail` turns a GError into the
// call's error text and notes whether it means that the connection is no use
// any more: the bus connection closed, the session unknown to the service, or
// the service's name now owned by another process or by none (its daemon ended
// or was restarted, taking this process's session with it).
struct Attempt {
    const StorePtr& store;
    const Bound& bound;
    bool gone = false;

    SecretService* service() const { return store->service; }
    GCancellable* cancellable() const { return bound.cancellable(); }
    GDBusConnection* connection() const { return g_dbus_proxy_get_connection(G_DBUS_PROXY(store->service)); }

    base::Error fail(GError* raw) {
        ErrorPtr error(raw);
        if (bound.passed()) return base::Error{kNoAnswerText};
        gone = g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CLOSED) ||
               remote_error_is(error.get(), "org.freedesktop.Secret.Error.NoSession") || owner_changed();
        return base::Error{secret_store_error_text(error.get())};
    }

private:
    bool owner_changed() const {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
            g_variant_new("(s)", g_dbus_proxy_get_name(G_DBUS_PROXY(store->service))), G_VARIANT_TYPE("(s)"),
            G_DBUS_CALL_FLAGS_NONE, -1, bound.cancellable(), &error);
        if (!reply) {
            ErrorPtr hold(error);
            return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
        }
        VariantPtr hold(reply);
        const gchar* owner = nullptr;
        g_variant_get(reply, "(&s)", &owner);
        return store->owner != owner;
    }
};

// Runs `op` (Attempt& -> Result) on the default store within one bound. When
// the attempt finds the connection gone, the store is dropped, a new one made
// and `op` run once more on it.
template <class Op>
auto with_store(Op&& op) -> decltype(op(std::declval<Attempt&>())) {
    Bound bound;
    auto store = default_store(bound);
    if (!store) return store.error();
    Attempt first{*store, bound};
    auto result = op(first);
    if (result || !first.gone) return result;
    drop_store(*store);
    auto fresh = default_store(bound);
    if (!fresh) return fresh.error();
    Attempt second{*fresh, bound};
    return op(second);
}

HashPtr search_attributes(const Entry& entry) {
    HashPtr attrs(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attrs.get(), g_strdup("service"), g_strdup(entry.service.c_str()));
    g_hash_table_insert(attrs.get(), g_strdup("username"), g_strdup(entry.username.c_str()));
    g_hash_table_insert(attrs.get(), g_strdup("target"), g_strdup(entry.target.c_str()));
    return attrs;
}

base::Result<void> search(Attempt& a, const Entry& entry, SecretSearchFlags flags, ItemList& out) {
    HashPtr attrs = search_attributes(entry);
    GError* error = nullptr;
    out.items = secret_service_search_sync(a.service(), nullptr, attrs.get(),
                                           static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL |
                                                                          SECRET_SEARCH_UNLOCK),
                                           a.cancellable(), &error);
    if (error) return a.fail(error);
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

base::Result<void> search_paths(Attempt& a, const Entry& entry, Paths& out) {
    HashPtr attrs = search_attributes(entry);
    GError* error = nullptr;
    if (!secret_service_search_for_dbus_paths_sync(a.service(), nullptr, attrs.get(), a.cancellable(),
                                                   &out.unlocked, &out.locked, &error))
        return a.fail(error);
    return base::success();
}

// Sets the secret of the unlocked item at `path`: one call, with the secret
// encoded for this process's session with the service.
base::Result<void> set_secret_at(Attempt& a, const gchar* path, SecretValue* value) {
    GError* error = nullptr;
    if (!secret_service_ensure_session_sync(a.service(), a.cancellable(), &error)) return a.fail(error);
    GVariant* encoded = secret_service_encode_dbus_secret(a.service(), value);
    if (!encoded) return base::Error{"cannot encode the secret for the Secret Service session"};
    GDBusProxy* proxy = G_DBUS_PROXY(a.service());
    GVariant* reply = g_dbus_connection_call_sync(a.connection(), g_dbus_proxy_get_name(proxy), path,
                                                  "org.freedesktop.Secret.Item", "SetSecret",
                                                  g_variant_new("(@(oayays))", encoded), G_VARIANT_TYPE("()"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, a.cancellable(), &error);
    if (!reply) return a.fail(error);
    g_variant_unref(reply);
    return base::success();
}

// The secret of the unlocked item at `path`: the service's GetSecrets for that
// one path, decoded with this process's session.
base::Result<ValuePtr> get_secret_at(Attempt& a, const gchar* path) {
    GError* error = nullptr;
    if (!secret_service_ensure_session_sync(a.service(), a.cancellable(), &error)) return a.fail(error);
    const gchar* session = secret_service_get_session_dbus_path(a.service());
    if (!session) return base::Error{"no session with the Secret Service"};
    GDBusProxy* proxy = G_DBUS_PROXY(a.service());
    const gchar* paths[] = {path, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        a.connection(), g_dbus_proxy_get_name(proxy), g_dbus_proxy_get_object_path(proxy),
        "org.freedesktop.Secret.Service", "GetSecrets", g_variant_new("(^aoo)", paths, session),
        G_VARIANT_TYPE("(a{o(oayays)})"), G_DBUS_CALL_FLAGS_NONE, -1, a.cancellable(), &error);
    if (!reply) return a.fail(error);
    VariantPtr hold(reply);
    VariantPtr secrets(g_variant_get_child_value(reply, 0));
    VariantPtr secret(g_variant_lookup_value(secrets.get(), path, G_VARIANT_TYPE("(oayays)")));
    if (!secret) return base::Error{"the Secret Service returned no secret for the item"};
    ValuePtr value(secret_service_decode_dbus_secret(a.service(), secret.get()));
    if (!value) return base::Error{"cannot decode the secret of the Secret Service session"};
    return value;
}

}  // namespace

std::string item_label(const Entry& entry) {
    return entry.username + "@" + entry.service + ":" + entry.target + " (" + kClientName + " " +
           kClientVersion + ")";
}

namespace {

// A new item in the default collection, for an entry that has none.
base::Result<void> create_item(Attempt& a, const Entry& entry, SecretValue* value) {
    HashPtr attrs = search_attributes(entry);
    g_hash_table_insert(attrs.get(), g_strdup("application"), g_strdup(kApplication));
    std::string label = item_label(entry);
    GError* error = nullptr;
    if (!secret_service_store_sync(a.service(), nullptr, attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   value, a.cancellable(), &error))
        return a.fail(error);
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
    {
        std::shared_lock read(g_store_lock);
        if (g_store) return base::success();
    }
    Bound bound;
    GError* error = nullptr;
    SecretService* service = opening.m_state->service;
    if (!g_initable_init(G_INITABLE(service), bound.cancellable(), &error)) return bound.error_of(error);
    opening.m_state->service = nullptr;
    StorePtr made = store_of(service);
    // The first connection made is the one kept, as in default_store.
    std::unique_lock write(g_store_lock);
    if (!g_store) g_store = std::move(made);
    return base::success();
}

base::Result<Entry> open_entry(std::string service, std::string username, std::string target) {
    Bound bound;
    auto store = default_store(bound);
    if (!store) return store.error();
    return Entry{std::move(service), std::move(username), std::move(target)};
}

base::Result<void> secret_store_set(const Entry& entry, std::string_view text) {
    ValuePtr value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
    return with_store([&](Attempt& a) -> base::Result<void> {
        {
            // The usual case, one unlocked item or none, by path; a locked one is
            // unlocked by the search below.
            Paths paths;
            if (auto r = search_paths(a, entry, paths); !r) return r;
            if (!paths.any_locked()) {
                if (const gchar* path = paths.first_unlocked()) return set_secret_at(a, path, value.get());
                return create_item(a, entry, value.get());
            }
        }
        ItemList found;
        if (auto r = search(a, entry, SECRET_SEARCH_NONE, found); !r) return r;
        if (found.items) {
            auto* item = static_cast<SecretItem*>(found.items->data);
            GError* error = nullptr;
            if (!secret_item_set_secret_sync(item, value.get(), a.cancellable(), &error)) return a.fail(error);
            return base::success();
        }
        return create_item(a, entry, value.get());
    });
}

namespace {

std::string value_bytes(SecretValue* value) {
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    return std::string(bytes ? bytes : "", bytes ? length : 0);
}

}  // namespace

base::Result<std::optional<std::string>> secret_store_get_bytes(const Entry& entry) {
    return with_store([&](Attempt& a) -> base::Result<std::optional<std::string>> {
        {
            // The usual case, by path: no unlocked item is no entry, else its
            // secret; a locked item is unlocked by the search below.
            Paths paths;
            if (auto r = search_paths(a, entry, paths); !r) return r.error();
            if (!paths.any_locked()) {
                const gchar* path = paths.first_unlocked();
                if (!path) return std::optional<std::string>();
                auto value = get_secret_at(a, path);
                if (!value) return value.error();
                return std::optional<std::string>(value_bytes(value->get()));
            }
        }
        ItemList found;
        if (auto r = search(a, entry, SECRET_SEARCH_LOAD_SECRETS, found); !r) return r.error();
        if (!found.items) return std::optional<std::string>();
        auto* item = static_cast<SecretItem*>(found.items->data);
        ValuePtr value(secret_item_get_secret(item));
        if (!value) {
            // Not loaded with the search (for example a collection locked again): ask for it.
            GError* error = nullptr;
            if (!secret_item_load_secret_sync(item, a.cancellable(), &error)) return a.fail(error);
            value.reset(secret_item_get_secret(item));
            if (!value) return base::Error{"the Secret Service returned no secret for the item"};
        }
        return std::optional<std::string>(value_bytes(value.get()));
    });
}

base::Result<std::optional<std::string>> secret_store_get(const Entry& entry) {
    auto bytes = secret_store_get_bytes(entry);
    if (!bytes || !bytes->has_value()) return bytes;
    if (!base::is_valid_utf8(**bytes)) return base::Error{kNotUtf8Text};
    return bytes;
}

base::Result<void> secret_store_delete(const Entry& entry) {
    return with_store([&](Attempt& a) -> base::Result<void> {
        ItemList found;
        if (auto r = search(a, entry, SECRET_SEARCH_NONE, found); !r) return r;
        for (GList* l = found.items; l; l = l->next) {
            GError* error = nullptr;
            if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), a.cancellable(), &error))
                return a.fail(error);
        }
        return base::success();
    });
}

}  // namespace secret
