#pragma once
// A client of the freedesktop Secret Service, for one text secret per item.
//
//   auto entry = secret::open_entry("org.example.app", "alice");
//   if (!entry) return entry.error();
//   auto stored = secret::secret_store_get(*entry);   // text, none (no item), or error
//
// An item is found by its three attributes "service", "username" and "target";
// storing sets the secret of the matching item, or creates one in the default
// collection, so there is never more than one. Items created here also carry
// "application" = kApplication, and the label
// "<username>@<service>:<target> (<kClientName> <kClientVersion>)".
// Every call blocks on D-Bus round trips; calls may come from any thread.
// Each call (connecting included) ends within kCallBoundSeconds: a service that does
// not answer by then gives the error kNoAnswerText.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace secret {

inline constexpr const char kApplication[] = "marblecove-secret";
inline constexpr const char kClientName[] = "marblecove-secret";
inline constexpr const char kClientVersion[] = "1.0.0";

// The longest one store call may take, however many D-Bus round trips it makes.
inline constexpr int kCallBoundSeconds = 5;
inline constexpr const char kNoAnswerText[] = "the Secret Service did not answer within 5 s";

struct Entry {
    std::string service;
    std::string username;
    std::string target;
};

// Connects to the desktop's Secret Service (once per process; later calls share
// the connection) and names the entry. The error is the service's or D-Bus's text.
// When the service goes away (its daemon ended or was restarted, its session is
// gone), the call that finds out drops the connection, connects again and tries
// once more; later calls share the new connection.
base::Result<Entry> open_entry(std::string service, std::string username,
                               std::string target = "default");

// The connection that `open_entry` makes on first use, in two halves, for a
// caller that lets a helper thread do the slow half while the main thread may
// change the environment:
//   - `begin_default_store`, on the main thread, reads what it needs from the
//     environment (the session bus's address, the service's bus name), connects
//     to the session bus and makes the service's proxy, not yet set up;
//   - `finish_default_store`, on any thread, sets the proxy up and opens the
//     encrypted session (D-Bus round trips and a key exchange), and makes it the
//     connection that `open_entry` shares, unless there is one already.
// Without DBUS_SESSION_BUS_ADDRESS there is nothing to begin with (the first
// `open_entry` then connects as usual).
class StoreOpening {
public:
    StoreOpening();
    ~StoreOpening();
    StoreOpening(StoreOpening&&) noexcept;
    StoreOpening& operator=(StoreOpening&&) noexcept;
    explicit operator bool() const { return m_state != nullptr; }

    struct State;

private:
    friend StoreOpening begin_default_store();
    friend base::Result<void> finish_default_store(StoreOpening opening);
    std::unique_ptr<State> m_state;
};

StoreOpening begin_default_store();
base::Result<void> finish_default_store(StoreOpening opening);

// Sets the secret of the entry's item, creating the item when there is none.
base::Result<void> secret_store_set(const Entry& entry, std::string_view text);

// The secret's text, or none when no item matches. A secret that is not valid
// UTF-8 is the error kNotUtf8Text.
base::Result<std::optional<std::string>> secret_store_get(const Entry& entry);
inline constexpr const char kNotUtf8Text[] = "the stored secret is not valid UTF-8";

// The secret's bytes as stored, whatever they are, or none when no item matches.
base::Result<std::optional<std::string>> secret_store_get_bytes(const Entry& entry);

// Deletes the entry's item; no item is success.
base::Result<void> secret_store_delete(const Entry& entry);

// The label an item of this client gets.
std::string item_label(const Entry& entry);

}  // namespace secret
