#include "signwell/src/net/service.h"

#include <cstdio>
#include <cstdlib>

#include "config/settings.h"

namespace signwell {

namespace {

using json = nlohmann::json;

constexpr std::chrono::seconds kConnectTimeout{4};
constexpr std::chrono::seconds kRequestTimeout{8};

// Compact, keys in byte order (the object type keeps its keys sorted).
std::string body_text(const json& body) {
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

http::Request json_post(std::string_view path, const json& body, http::BodyMode mode) {
    http::Request r;
    r.url = std::string(settings::kPanelOrigin) + std::string(path);
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = body_text(body);
    r.body_mode = mode;
    r.max_body_bytes = kReplyBodyLimit;
    return r;
}

Outcome<json, NetErr> call(http::Client& client, const http::Request& request) {
    auto response = client.post(request);
    if (!response) return NetErr::Unavailable;
    return read_json_response(*response);
}

const json* string_member(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return nullptr;
    return &*it;
}

}  // namespace

const char* net_err_word(NetErr e) {
    switch (e) {
    case NetErr::Refused: return "refused";
    case NetErr::Unavailable: return "unavailable";
    case NetErr::BadReply: return "bad-reply";
    }
    return "unavailable";
}

std::unique_ptr<http::Client> http_client() {
    http::ClientOptions options;
    options.user_agent = kUserAgent;
    options.connect_timeout = kConnectTimeout;
    options.head_timeout = kRequestTimeout;
    options.body_timeout = kRequestTimeout;
    auto client = http::Client::create(options);
    if (client) return std::move(*client);
    // The plain default: no User-Agent of ours, no connection time-out, 30 s.
    auto plain = http::Client::create(http::ClientOptions{});
    if (plain) return std::move(*plain);
    std::fprintf(stderr, "signwell: no HTTP client can be built: %s\n", plain.error().message.c_str());
    std::abort();
}

Outcome<json, NetErr> read_json_response(const http::Response& response) {
    if (response.status == 401 || response.status == 403) return NetErr::Refused;
    if (response.status < 200 || response.status > 299) return NetErr::Unavailable;
    if (!response.body_read || response.body_error) return NetErr::BadReply;
    json value = json::parse(response.body, nullptr, false);
    if (value.is_discarded()) return NetErr::BadReply;
    return value;
}

Outcome<std::string, NetErr> request_ticket(http::Client& client, std::string_view access_token) {
    auto request = json_post(kTicketPath, json{{"panel", "pexa-desktop"}}, http::BodyMode::ReadOnSuccess);
    request.headers.push_back({"Authorization", "Bearer " + std::string(access_token), true});
    auto reply = call(client, request);
    if (!reply) return reply.error();
    if (!reply->is_object()) return NetErr::BadReply;
    const json* ticket = string_member(*reply, "ticket");
    if (!ticket || ticket->get_ref<const std::string&>().size() < kTicketMin) return NetErr::BadReply;
    return ticket->get<std::string>();
}

Outcome<ClientSession, NetErr> exchange_ticket(http::Client& client, std::string_view ticket) {
    auto request = json_post(kClientSessionPath, json{{"ticket", std::string(ticket)}},
                             http::BodyMode::ReadOnSuccess);
    auto reply = call(client, request);
    if (!reply) return reply.error();
    if (!reply->is_object()) return NetErr::BadReply;
    auto user = reply->find("user");
    if (user == reply->end() || !user->is_object()) return NetErr::BadReply;
    const json* id = string_member(*user, "id");
    const json* token = string_member(*reply, "token");
    const json* refresh = string_member(*reply, "refreshToken");
    if (!id || id->get_ref<const std::string&>().empty() || !token || !refresh) return NetErr::BadReply;
    return ClientSession{id->get<std::string>(), token->get<std::string>(), refresh->get<std::string>()};
}

Outcome<RefreshReply, NetErr> refresh_session(http::Client& client, std::string_view refresh_token) {
    auto request = json_post(kRefreshPath, json{{"refreshToken", std::string(refresh_token)}},
                             http::BodyMode::ReadOnSuccess);
    auto reply = call(client, request);
    if (!reply) return reply.error();
    if (!reply->is_object()) return NetErr::BadReply;
    const json* token = string_member(*reply, "token");
    const json* refresh = string_member(*reply, "refreshToken");
    if (!token || !refresh) return NetErr::BadReply;
    return RefreshReply{token->get<std::string>(), refresh->get<std::string>()};
}

void send_logout(http::Client& client, std::string_view refresh_token) {
    auto request = json_post(kLogoutPath, json{{"everywhere", true}, {"refreshToken", std::string(refresh_token)}},
                             http::BodyMode::Skip);
    [[maybe_unused]] auto ignored = client.post(request);
}

}  // namespace signwell
