#include "src/main/permission_policy.h"

#include <gtest/gtest.h>

namespace {

using shell::PermissionKind;

TEST(PermissionPolicy, OnlyGeolocationAndUserMediaOnTheExpectedHost) {
    const std::optional<std::string> panel = std::string("panel.example");
    struct Case {
        const char* name;
        const char* page;
        std::optional<std::string> expected;
        PermissionKind kind;
        bool allowed;
    };
    const Case cases[] = {
        {"camera on the panel page", "https://panel.example/app", panel, PermissionKind::UserMedia, true},
        {"location on the panel page", "https://panel.example/app", panel, PermissionKind::Geolocation, true},
        {"notification on the panel page", "https://panel.example/app", panel, PermissionKind::Other, false},
        {"plain http on the panel host", "http://panel.example/", panel, PermissionKind::UserMedia, true},
        {"another port of the panel host", "https://panel.example:8443/", panel, PermissionKind::Geolocation, true},
        {"host typed in capitals", "https://PANEL.example/", panel, PermissionKind::UserMedia, true},
        {"sub-domain", "https://sub.panel.example/", panel, PermissionKind::UserMedia, false},
        {"trailing dot", "https://panel.example./", panel, PermissionKind::UserMedia, false},
        {"another host", "https://other.example/", panel, PermissionKind::Geolocation, false},
        {"no expected host", "https://panel.example/", std::nullopt, PermissionKind::UserMedia, false},
        {"no page address yet", nullptr, panel, PermissionKind::UserMedia, false},
        {"page address that does not parse", "not a url", panel, PermissionKind::UserMedia, false},
        {"page without a host", "about:blank", panel, PermissionKind::UserMedia, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::permission_allowed(c.page, c.expected, c.kind), c.allowed);
    }
}

}  // namespace
