#include "signwell/src/url/handoff.h"

#include "config/settings.h"
#include "platform/base/text.h"

namespace signwell {

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string normalize_next_path(std::string_view text) {
    std::string trimmed = base::trim_text(text);
    std::string_view rest = trimmed;
    // Drop the scheme and "://"; without one the first segment is the host part.
    if (auto sep = rest.find("://"); sep != std::string_view::npos) rest.remove_prefix(sep + 3);
    auto start = rest.find_first_of("/?#");
    if (start == std::string_view::npos) return "/";
    std::string out;
    rest.remove_prefix(start);
    if (rest.front() != '/') out = "/";
    out += rest;
    // "//host" would name another host to whoever reads the path as an address.
    size_t drop = 0;
    while (out.size() - drop >= 2 && out[drop] == '/' && out[drop + 1] == '/') ++drop;
    return out.substr(drop);
}

std::string session_url(std::string_view ticket, std::string_view next_path) {
    return std::string(settings::kPanelOrigin) + "/api/sso/session?ticket=" + percent_encode(ticket) +
           "&next=" + percent_encode(next_path);
}

}  // namespace signwell
