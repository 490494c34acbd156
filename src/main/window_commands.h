#pragma once
// The page commands that act on windows: the calling window's own size, frame,
// full-screen and maximised state, focus and closing (`tavro_window_ctl`),
// further windows of this process on the panel host (`tavro_open_window`), a
// second copy of the shell (`tavro_open_app_window`), and the gate and ready
// signals of the panel's own page.
//
//   // on a worker thread, with the message the dispatcher moved there:
//   shell::window_ctl(msg);
//
// The pure rules (sizes, labels, the panel-host address check) sit here inline
// so that they can be tested without a display.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/url/url.h"
#include "platform/webshell/webshell.h"

namespace shell {

// ---- Size rules -----------------------------------------------------------------

struct SizeRule {
    double fallback;
    double minimum;
    double maximum;
};

// tavro_window_ctl "size".
inline constexpr SizeRule kCtlWidth{1280, 320, 7680};
inline constexpr SizeRule kCtlHeight{800, 240, 4320};
// tavro_open_window, for a new window.
inline constexpr SizeRule kOpenWidth{1280, 480, 7680};
inline constexpr SizeRule kOpenHeight{800, 360, 4320};

// The given value or the fallback, raised to the minimum, then lowered to the
// maximum. Fractions pass unrounded.
constexpr double apply_size_rule(std::optional<double> given, SizeRule rule) {
    double v = given.value_or(rule.fallback);
    if (v != v) v = rule.fallback;  // NaN cannot come from JSON; keep it out anyway
    if (v < rule.minimum) v = rule.minimum;
    if (v > rule.maximum) v = rule.maximum;
    return v;
}

// ---- Labels and titles -------------------------------------------------------------

inline constexpr std::string_view kDefaultWindowLabel = "tavro-game";
inline constexpr std::size_t kMaxWindowLabel = 48;
// The product word in Persian script, for windows opened without a title.
inline constexpr std::string_view kDefaultWindowTitle = "\u062A\u0627\u0648\u0631\u0648";

// The label of a window of tavro_open_window: the ASCII letters, digits, "_"
// and "-" of the given label (or of the default label), in order, at most 48;
// the default label when none remains.
inline std::string window_label(const std::optional<std::string>& given) {
    std::string_view source = given ? std::string_view(*given) : kDefaultWindowLabel;
    std::string label;
    for (char c : source) {
        if (label.size() == kMaxWindowLabel) break;
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
        if (keep) label.push_back(c);
    }
    if (label.empty()) label = kDefaultWindowLabel;
    return label;
}

// ---- Addresses on the panel host -----------------------------------------------------

enum class AddressFault {
    NoPanelAddress,  // the built-in panel address does not parse
    BadAddress,      // the given address does not parse
    ForeignHost,     // not https, no host, or another host than the panel's
};

// Parses `address` and accepts it when it is an https URL whose host text is
// the panel address's host text. Port, path, query, fragment and user part are
// not compared.
inline std::variant<url::Url, AddressFault> check_panel_host_address(std::string_view address,
                                                                     std::string_view panel_address) {
    auto panel = url::parse_url(panel_address);
    if (!panel) return AddressFault::NoPanelAddress;
    auto parsed = url::parse_url(address);
    if (!parsed) return AddressFault::BadAddress;
    auto host = url::url_host_text(*parsed);
    auto panel_host = url::url_host_text(*panel);
    if (parsed->scheme() != "https" || !host || !panel_host || *host != *panel_host) {
        return AddressFault::ForeignHost;
    }
    return std::move(*parsed);
}

// ---- Commands --------------------------------------------------------------------------

// The initialisation script of a window of tavro_open_window: the panel
// address as the page global the bridge script reads, then the bridge script.
std::string open_window_init_script();

// Each command answers through msg.responder. window_ctl and open_window are
// task bodies (any thread but the main one: they wait for the main thread);
// the others run on the main thread.
void window_ctl(webshell::InvokeMessage& msg);
void open_window(webshell::App& app, webshell::InvokeMessage& msg);
void open_app_window(webshell::InvokeMessage& msg);
void gate_show(webshell::InvokeMessage& msg);
void app_ready(webshell::InvokeMessage& msg);

}  // namespace shell
