#pragma once
// The command grants: which commands a page may call, from which windows and
// from which page origins. Built once at start from one grant rule resolved
// over the permission catalogue; read-only afterwards, checked for every call.
//
//   auto g = grants::build_command_grants();          // fatal on failure
//   auto origin = grants::PageOrigin::remote("https://panel.tavro.example/app");
//   if (!grants::allowed(*g, "tavro_window_ctl", "main", "main", origin))
//       reply_error(grants::refusal_text("tavro_window_ctl"));
//
// Free of GTK and WebKit: the window shell supplies the labels and the origin.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/grants/catalogue.h"
#include "platform/base/result.h"
#include "platform/url/pattern.h"
#include "platform/url/url.h"

namespace grants {

// Where a grant lets calls come from: the application's own embedded pages
// (local), or remote pages whose address a URL pattern matches.
struct GrantOrigin {
    bool local = false;
    std::optional<url::UrlPattern> pattern;   // remote only; shared between copies
    std::string text;                         // remote only: the pattern's text
};

struct CommandGrant {
    GrantOrigin origin;
    std::vector<url::Glob> window_labels;
    std::vector<url::Glob> webview_labels;    // empty in every grant
    std::optional<uint64_t> scope_id;         // absent in every grant
};

struct CommandGrants {
    // Command key ("tavro_window_ctl", "plugin:window|title") to its grants; byte order.
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
    std::map<uint64_t, PermissionScope> command_scopes;
    std::map<std::string, PermissionScope> global_scopes;
    // Whether own commands are checked for local pages too.
    bool check_own_commands = true;
};

// A grant rule: permission references, the windows and the origins it covers.
struct GrantRule {
    std::vector<std::string> windows;          // label globs
    bool local = false;                        // includes the local origin (first)
    std::vector<std::string> remote_origins;   // URL pattern texts, with origin defaults
    std::vector<std::string> permissions;      // "core:default", "allow-tts-speak", ...
};

// The shell's own rule: windows "main", "tavro-battle-*", "private-*"; the local
// origin, the panel origin, the second host and any sub-domain of the ecosystem
// domain; the default set of "core" and the twenty own "allow-" entries.
GrantRule shell_grant_rule();

// Resolves `rule` over `catalogue`. An unknown reference or a pattern that
// does not compile is an error.
base::Result<CommandGrants> resolve_grants(const PermissionCatalogue& catalogue, const GrantRule& rule);

// The shell's grants: shell_grant_rule() over build_permission_catalogue().
base::Result<CommandGrants> build_command_grants();

// The origin of the calling page.
struct PageOrigin {
    bool local = false;
    std::optional<url::Url> address;   // remote: the page address; none when it does not parse

    static PageOrigin local_page() { return PageOrigin{true, std::nullopt}; }
    static PageOrigin remote(std::string_view address);
    static PageOrigin remote(url::Url address) { return PageOrigin{false, std::move(address)}; }
};

// The grants of `key` that let this caller in, in order; empty when refused.
std::vector<const CommandGrant*> matching_grants(const CommandGrants& grants, std::string_view key,
                                                 std::string_view window_label, std::string_view webview_label,
                                                 const PageOrigin& origin);

// True when the call may go on to the command.
bool allowed(const CommandGrants& grants, std::string_view key, std::string_view window_label,
             std::string_view webview_label, const PageOrigin& origin);

// The answer to a refused call.
std::string refusal_text(std::string_view key);

}  // namespace grants
