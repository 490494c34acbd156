#pragma once
// The application's compiled-in configuration and package facts.
//
//   config::AppConfig cfg = config::app_config();
//   auto v = config::parse_semver("1.0.0");   // major 1, minor 0, patch 0
//   config::PackageMeta meta = config::package_meta();

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"

namespace config {

// A semantic version: MAJOR.MINOR.PATCH, then an optional pre-release after
// "-" and optional build metadata after "+". Empty texts mean "none".
struct SemVer {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    bool operator==(const SemVer&) const = default;

    // "MAJOR.MINOR.PATCH[-PRE][+BUILD]".
    std::string text() const;
};

// Parses a version by the semantic-versioning grammar: decimal numbers without
// leading zeros, dot-separated identifiers of [0-9A-Za-z-] in the pre-release
// and build parts, no empty identifier, no numeric pre-release identifier with
// a leading zero.
base::Result<SemVer> parse_semver(std::string_view text);

// What the window shell needs to know about the application. Everything is
// fixed: nothing here comes from the environment, the command line or a file.
struct AppConfig {
    std::string product_name;                // "Tavro-marblecove"
    std::string version;                     // "1.0.0"
    std::string identifier;                  // reverse-domain application id
    std::string frontend_dist;               // folder whose files became the embedded pages
    std::optional<std::string> content_security_policy;  // none
    std::optional<std::string> dev_url;      // none
    bool freeze_prototype = false;           // pages' Object.prototype stays unfrozen
    bool global_page_api = true;             // the window shell's page API is put into every page
    bool asset_protocol = false;             // no serving of local files to pages
    bool gtk_application_id = false;         // the application object has no id: copies run side by side
    bool tray_icon = false;
    // Packaging data; read by the packager only, never at run time.
    std::vector<std::string> bundle_icons;
    std::string package_release;
    std::vector<std::pair<std::string, std::string>> minimum_system_versions;
};

struct PackageMeta {
    std::string name;        // a copy of the product name
    SemVer version;
    std::string_view authors;
    std::string_view description;
    std::string_view code_name;
};

// The fixed configuration.
AppConfig app_config();

// The package facts; the version is parsed from the configuration's text, and
// a version text that does not parse is a fatal build fault (abort).
PackageMeta package_meta();

}  // namespace config
