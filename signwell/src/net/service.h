#pragma once
// Client of the ecosystem's sign-in service, an HTTPS JSON API on the panel host.
//
//   auto client = signwell::http_client();
//   auto renewed = signwell::refresh_session(*client, record.refresh_token);
//   if (!renewed && renewed.error() == signwell::NetErr::Refused) ...
//
// Every call is a POST with a compact JSON body (keys in byte order) and blocks
// until the reply is in or a deadline has passed: 4 s to connect, 8 s for the
// response head, 8 s more for the body, of at most kReplyBodyLimit bytes.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/http/client.h"
#include "signwell/src/net/outcome.h"

namespace signwell {

inline constexpr const char kUserAgent[] = "TavroDesktop-Signin/0.1.0";
inline constexpr const char kTicketPath[] = "/api/sso/ticket";
inline constexpr const char kClientSessionPath[] = "/api/sso/client-session";
inline constexpr const char kRefreshPath[] = "/api/auth/refresh";
inline constexpr const char kLogoutPath[] = "/api/auth/logout";
inline constexpr size_t kTicketMin = 16;
// The most bytes of a reply body that are read. A real reply holds a token or
// two of a few KB; a longer body is a BadReply, read no further.
inline constexpr size_t kReplyBodyLimit = 1 << 20;

enum class NetErr { Refused, Unavailable, BadReply };

// "refused", "unavailable", "bad-reply".
const char* net_err_word(NetErr e);

struct ClientSession {
    std::string user_id;
    std::string token;
    std::string refresh_token;
};

struct RefreshReply {
    std::string token;
    std::string refresh_token;
};

// The client for the sign-in service; a plain default client when the
// configured one cannot be built. Never null: a process that cannot get any
// HTTP client at all stops with a message.
std::unique_ptr<http::Client> http_client();

Outcome<std::string, NetErr> request_ticket(http::Client& client, std::string_view access_token);
Outcome<ClientSession, NetErr> exchange_ticket(http::Client& client, std::string_view ticket);
Outcome<RefreshReply, NetErr> refresh_session(http::Client& client, std::string_view refresh_token);

// Asks the service to end every session of the user. Neither status nor body
// is looked at.
void send_logout(http::Client& client, std::string_view refresh_token);

// 401/403: Refused; another status outside 2xx: Unavailable; a body that was
// not read (in time, or within its size limit) or is not JSON: BadReply.
Outcome<nlohmann::json, NetErr> read_json_response(const http::Response& response);

}  // namespace signwell
