#include "config/grants/grants.h"

#include <functional>

#include "config/settings.h"

namespace grants {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// The command key of `command` in `manifest`: the bare name for the own
// manifest, "plugin:<name>|<command>" for a manifest "core:<name>".
base::Result<std::string> command_key(const std::string& manifest, const std::string& command) {
    if (manifest == kAppManifest) return command;
    if (manifest.rfind("core:", 0) == 0) return std::string(kPluginPrefix) + manifest.substr(5) + "|" + command;
    return base::Error{"permission manifest '" + manifest + "' has no command key form"};
}

struct Resolved {
    std::vector<std::string> allowed;   // command keys, in the order reached
    std::vector<std::string> denied;
};

base::Result<void> resolve_reference(const PermissionCatalogue& cat, const std::string& manifest_key,
                                     const std::string& identifier, Resolved& out, int depth);

// A reference is an identifier of the own manifest, or "<manifest>:<identifier>"
// split at the last ':'.
base::Result<void> resolve_text(const PermissionCatalogue& cat, const std::string& reference, Resolved& out,
                                int depth) {
    auto colon = reference.rfind(':');
    if (colon == std::string::npos) return resolve_reference(cat, kAppManifest, reference, out, depth);
    return resolve_reference(cat, reference.substr(0, colon), reference.substr(colon + 1), out, depth);
}

base::Result<void> resolve_reference(const PermissionCatalogue& cat, const std::string& manifest_key,
                                     const std::string& identifier, Resolved& out, int depth) {
    if (depth > 4) return base::Error{"permission sets nest too deeply at " + manifest_key + ":" + identifier};
    auto m = cat.find(manifest_key);
    if (m == cat.end()) return base::Error{"unknown permission manifest '" + manifest_key + "'"};
    const PermissionManifest& manifest = m->second;
    if (identifier == "default") {
        if (!manifest.default_set) return base::Error{"permission manifest '" + manifest_key + "' has no default set"};
        for (const auto& member : manifest.default_set->permissions) {
            // Members of "core"'s default set name other manifests; a plugin's
            // default set names entries of its own manifest.
            auto r = member.find(':') != std::string::npos ? resolve_text(cat, member, out, depth + 1)
                                                           : resolve_reference(cat, manifest_key, member, out, depth + 1);
            if (!r) return r;
        }
        return base::success();
    }
    auto e = manifest.permissions.find(identifier);
    if (e == manifest.permissions.end())
        return base::Error{"unknown permission '" + identifier + "' in '" + manifest_key + "'"};
    for (const auto& c : e->second.allowed_commands) {
        auto key = command_key(manifest_key, c);
        if (!key) return base::Error{key.error().message};
        out.allowed.push_back(*key);
    }
    for (const auto& c : e->second.denied_commands) {
        auto key = command_key(manifest_key, c);
        if (!key) return base::Error{key.error().message};
        out.denied.push_back(*key);
    }
    return base::success();
}

// The rule's grants, compiled afresh.
base::Result<std::vector<CommandGrant>> compile_grants(const GrantRule& rule) {
    std::vector<GrantOrigin> origins;
    if (rule.local) origins.push_back(GrantOrigin{true, std::nullopt, ""});
    for (const auto& text : rule.remote_origins) {
        auto p = url::UrlPattern::compile(text, {.origin_defaults = true, .base_url = std::nullopt});
        if (!p) return base::Error{"grant origin '" + text + "': " + p.error().message};
        origins.push_back(GrantOrigin{false, std::move(*p), text});
    }
    std::vector<CommandGrant> out;
    for (auto& origin : origins) {
        CommandGrant g;
        g.origin = std::move(origin);
        for (const auto& w : rule.windows) {
            auto glob = url::Glob::compile(w);
            if (!glob) return base::Error{"grant window '" + w + "': " + glob.error().message};
            g.window_labels.push_back(std::move(*glob));
        }
        out.push_back(std::move(g));
    }
    return out;
}

bool origin_matches(const GrantOrigin& grant, const PageOrigin& page) {
    if (grant.local || page.local) return grant.local && page.local;
    return page.address && grant.pattern && grant.pattern->matches(*page.address);
}

bool labels_match(const CommandGrant& g, std::string_view window_label, std::string_view webview_label) {
    for (const auto& p : g.webview_labels)
        if (p.matches(webview_label)) return true;
    for (const auto& p : g.window_labels)
        if (p.matches(window_label)) return true;
    return false;
}

}  // namespace

GrantRule shell_grant_rule() {
    GrantRule rule;
    rule.windows = {"main", "tavro-battle-*", "private-*"};
    rule.local = true;
    rule.remote_origins = {settings::kPanelOrigin, std::string("https://") + settings::kSecondHost,
                           std::string("https://*.") + settings::kEcosystemDomain};
    rule.permissions.push_back("core:default");
    for (const auto& c : own_commands()) rule.permissions.push_back(permission_identifier("allow-", c));
    return rule;
}

base::Result<CommandGrants> resolve_grants(const PermissionCatalogue& catalogue, const GrantRule& rule) {
    Resolved resolved;
    for (const auto& reference : rule.permissions)
        if (auto r = resolve_text(catalogue, reference, resolved, 0); !r) return base::Error{r.error().message};

    // The rule's patterns are compiled once; every key gets its own copies of
    // the compiled grants (a URL pattern's compiled form is shared between
    // copies). Compiling them afresh for each of the hundred-odd keys made up
    // most of the context build's time at start-up.
    auto compiled = compile_grants(rule);
    if (!compiled) return base::Error{compiled.error().message};
    CommandGrants out;
    auto fill = [&](const std::vector<std::string>& keys,
                    std::map<std::string, std::vector<CommandGrant>, std::less<>>& table) {
        for (const auto& key : keys)
            if (!table.count(key)) table.emplace(key, *compiled);
    };
    fill(resolved.allowed, out.allowed);
    fill(resolved.denied, out.denied);
    out.check_own_commands = true;
    return out;
}

base::Result<CommandGrants> build_command_grants() {
    return resolve_grants(build_permission_catalogue(), shell_grant_rule());
}

PageOrigin PageOrigin::remote(std::string_view address) {
    auto u = url::parse_url(address);
    if (!u) return PageOrigin{false, std::nullopt};
    return PageOrigin{false, std::move(*u)};
}

std::vector<const CommandGrant*> matching_grants(const CommandGrants& grants, std::string_view key,
                                                 std::string_view window_label, std::string_view webview_label,
                                                 const PageOrigin& origin) {
    // 2. A deny entry whose origin matches refuses.
    if (auto d = grants.denied.find(key); d != grants.denied.end())
        for (const auto& g : d->second)
            if (origin_matches(g.origin, origin)) return {};
    // 3. A key that is not granted is refused.
    auto a = grants.allowed.find(key);
    if (a == grants.allowed.end()) return {};
    // 4. The grants whose origin and labels both match.
    std::vector<const CommandGrant*> kept;
    for (const auto& g : a->second)
        if (origin_matches(g.origin, origin) && labels_match(g, window_label, webview_label)) kept.push_back(&g);
    return kept;
}

bool allowed(const CommandGrants& grants, std::string_view key, std::string_view window_label,
             std::string_view webview_label, const PageOrigin& origin) {
    // 1. Own commands of local pages skip the check only when the flag says so.
    if (!grants.check_own_commands && origin.local && key.substr(0, kPluginPrefix.size()) != kPluginPrefix)
        return true;
    // The same steps as matching_grants, stopping at the first grant that matches.
    if (auto d = grants.denied.find(key); d != grants.denied.end())
        for (const auto& g : d->second)
            if (origin_matches(g.origin, origin)) return false;
    auto a = grants.allowed.find(key);
    if (a == grants.allowed.end()) return false;
    for (const auto& g : a->second)
        if (origin_matches(g.origin, origin) && labels_match(g, window_label, webview_label)) return true;
    return false;
}

std::string refusal_text(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

}  // namespace grants
