#pragma once
// The permission catalogue: every named permission that a grant rule can refer
// to. The application's own manifest "__app-acl__" has an allow and a deny
// entry per own command; each built-in plugin of the window shell ("core:app",
// "core:window", ...) has one per command it answers, and a default set.
//
//   const grants::PermissionCatalogue cat = grants::build_permission_catalogue();
//   cat.at("core:app").default_set->permissions;   // "allow-version", ...

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace grants {

inline constexpr const char kAppManifest[] = "__app-acl__";

struct PermissionScope {
    std::optional<std::vector<std::string>> allow;
    std::optional<std::vector<std::string>> deny;
};

struct PermissionEntry {
    std::string identifier;                   // equal to the key in PermissionManifest::permissions
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<std::string> description;   // absent in every entry
    PermissionScope scope;                    // both parts absent in every entry
    std::optional<std::vector<std::string>> platforms;  // absent: every platform
    std::optional<uint64_t> version;          // absent in every entry
};

struct PermissionSet {
    std::string identifier;                   // "default" for a default set
    std::string description;
    // References: in a plugin's default set, entries of the same manifest
    // ("allow-version"); in the default set of "core", other manifests'
    // default sets ("core:path:default").
    std::vector<std::string> permissions;
};

struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, PermissionEntry> permissions;
    std::map<std::string, PermissionSet> permission_sets;   // empty in every manifest
};

// Keyed by manifest key, in byte order.
using PermissionCatalogue = std::map<std::string, PermissionManifest>;

// The application's own commands, in byte order.
const std::vector<std::string>& own_commands();

// The permission identifier of a command: prefix ("allow-" or "deny-") and the
// command name with every '_' turned into '-'.
std::string permission_identifier(const std::string& prefix, const std::string& command);

// The fixed catalogue. The plugin manifests hold the commands that the window
// shell answers, which are exactly those of their default sets.
PermissionCatalogue build_permission_catalogue();

}  // namespace grants
