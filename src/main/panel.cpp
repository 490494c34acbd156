#include "src/main/panel.h"

#include "config/settings.h"
#include "platform/base/text.h"
#include "platform/url/url.h"

namespace shell {

const std::string& panel_address() {
    static const std::string address = std::string(settings::kPanelOrigin) + "/app/marblecove?standalone=1&sv=1.0.0.13";
    return address;
}

namespace {

bool accepted_start_address(const std::string& candidate) {
    if (!base::is_valid_utf8(candidate)) return false;
    auto given = url::parse_url(candidate);
    auto panel = url::parse_url(panel_address());
    if (!given || !panel) return false;
    if (given->scheme() != "https") return false;
    auto given_host = url::url_host_text(*given);
    auto panel_host = url::url_host_text(*panel);
    return given_host && panel_host && *given_host == *panel_host;
}

}  // namespace

std::string start_address_from_args(const std::vector<std::string>& args) {
    if (args.size() >= 2 && accepted_start_address(args[1])) return args[1];
    return panel_address();
}

}  // namespace shell
