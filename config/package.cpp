#include "config/package.h"

#include <cstdio>
#include <cstdlib>

namespace config {

namespace {

constexpr std::string_view kProductName = "Tavro-marblecove";
constexpr std::string_view kVersion = "1.0.0";
constexpr std::string_view kIdentifier = "io.tavro.desktop.marblecove";
constexpr std::string_view kAuthors = "Tavro";
constexpr std::string_view kDescription = "Tavro desktop standalone \u2014 marblecove";
constexpr std::string_view kCodeName = "tavro_marblecove";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return !s.empty();
}

// A decimal number without leading zeros that fits 64 bits.
base::Result<uint64_t> parse_number(std::string_view s, const char* what) {
    if (!all_digits(s)) return base::Error{std::string("invalid ") + what + " version number"};
    if (s.size() > 1 && s[0] == '0') return base::Error{std::string(what) + " version number has a leading zero"};
    uint64_t n = 0;
    for (char c : s) {
        uint64_t d = static_cast<uint64_t>(c - '0');
        if (n > (UINT64_MAX - d) / 10) return base::Error{std::string(what) + " version number is too large"};
        n = n * 10 + d;
    }
    return n;
}

// Dot-separated identifiers, none empty; numeric ones in a pre-release may
// not have a leading zero.
base::Result<void> check_identifiers(std::string_view s, bool pre_release) {
    const char* what = pre_release ? "pre-release" : "build metadata";
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return base::Error{std::string("empty ") + what + " identifier"};
        for (char c : id)
            if (!is_identifier_char(c)) return base::Error{std::string("invalid character in ") + what};
        if (pre_release && all_digits(id) && id.size() > 1 && id[0] == '0')
            return base::Error{"numeric pre-release identifier has a leading zero"};
        if (dot == std::string_view::npos) return base::success();
        start = dot + 1;
    }
}

}  // namespace

base::Result<SemVer> parse_semver(std::string_view text) {
    std::string_view rest = text;
    std::string_view build;
    if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
        build = rest.substr(plus + 1);
        if (auto ok = check_identifiers(build, false); !ok) return ok.error();
        rest = rest.substr(0, plus);
    }
    std::string_view pre;
    if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
        pre = rest.substr(dash + 1);
        if (auto ok = check_identifiers(pre, true); !ok) return ok.error();
        rest = rest.substr(0, dash);
    }
    size_t d1 = rest.find('.');
    size_t d2 = d1 == std::string_view::npos ? d1 : rest.find('.', d1 + 1);
    if (d2 == std::string_view::npos || rest.find('.', d2 + 1) != std::string_view::npos)
        return base::Error{"version must have three numbers separated by \".\""};
    auto major = parse_number(rest.substr(0, d1), "major");
    if (!major) return major.error();
    auto minor = parse_number(rest.substr(d1 + 1, d2 - d1 - 1), "minor");
    if (!minor) return minor.error();
    auto patch = parse_number(rest.substr(d2 + 1), "patch");
    if (!patch) return patch.error();
    return SemVer{*major, *minor, *patch, std::string(pre), std::string(build)};
}

std::string SemVer::text() const {
    std::string t = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) t += "-" + pre_release;
    if (!build.empty()) t += "+" + build;
    return t;
}

AppConfig app_config() {
    AppConfig c;
    c.product_name = std::string(kProductName);
    c.version = std::string(kVersion);
    c.identifier = std::string(kIdentifier);
    c.frontend_dist = "../dist-stub";
    c.bundle_icons = {
        "desktop-icons/32x32.png", "desktop-icons/128x128.png", "desktop-icons/128x128@2x.png",
        "desktop-icons/icon.png", "desktop-icons/icon.ico",
    };
    c.package_release = "1";
    c.minimum_system_versions = {{"macos", "10.13"}, {"ios", "14.0"}};
    return c;
}

PackageMeta package_meta() {
    auto version = parse_semver(kVersion);
    if (!version) {
        std::fprintf(stderr, "invalid package version \"%.*s\": %s\n", static_cast<int>(kVersion.size()),
                     kVersion.data(), version.error().message.c_str());
        std::abort();
    }
    return PackageMeta{std::string(kProductName), std::move(*version), kAuthors, kDescription, kCodeName};
}

}  // namespace config
