#include "src/main/permission_policy.h"

#include "platform/url/url.h"

namespace shell {

namespace {

using ExpectedHost = std::optional<std::string>;

void release_expected_host(gpointer data, GClosure*) { delete static_cast<ExpectedHost*>(data); }

PermissionKind kind_of(WebKitPermissionRequest* request) {
    GType type = G_OBJECT_TYPE(request);
    if (g_type_is_a(type, webkit_geolocation_permission_request_get_type())) return PermissionKind::Geolocation;
    if (g_type_is_a(type, webkit_user_media_permission_request_get_type())) return PermissionKind::UserMedia;
    return PermissionKind::Other;
}

}  // namespace

void enable_webview_media(WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    if (!settings) return;
    webkit_settings_set_enable_webrtc(settings, TRUE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
}

void connect_permission_request(std::optional<std::string> expected_host, WebKitWebView* view) {
    auto* block = new ExpectedHost(std::move(expected_host));
    g_signal_connect_data(view, "permission-request", G_CALLBACK(on_permission_request), block,
                          release_expected_host, GConnectFlags(0));
}

bool permission_allowed(const char* page_address, const std::optional<std::string>& expected_host,
                        PermissionKind kind) {
    if (!page_address) return false;
    auto page = url::parse_url(page_address);
    if (!page) return false;
    auto host = url::url_host_text(*page);
    if (!host) return false;
    if (!expected_host || *host != *expected_host) return false;
    return kind == PermissionKind::Geolocation || kind == PermissionKind::UserMedia;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer expected_host) {
    // The decision follows the top frame's address now, whichever frame asks.
    const auto& expected = *static_cast<const ExpectedHost*>(expected_host);
    if (permission_allowed(webkit_web_view_get_uri(view), expected, kind_of(request)))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

}  // namespace shell
