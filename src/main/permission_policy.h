#pragma once
// Media features and the permission policy of the main window's web view.
// Geolocation and user media (camera, microphone) are granted to pages whose
// top-frame host is the expected host; every other request is refused.
//
//   // on the main thread, with the main window's web view:
//   shell::enable_webview_media(view);
//   shell::connect_permission_request(std::string("panel.example"), view);

#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace shell {

// Switches WebRTC on, then media streams; changes nothing else.
void enable_webview_media(WebKitWebView* view);

// Connects `on_permission_request` to the view's "permission-request" signal.
// The view owns a copy of the expected host, released with the connection
// when the view is destroyed.
void connect_permission_request(std::optional<std::string> expected_host, WebKitWebView* view);

// Decides a request by the view's current top-frame address and answers it
// (allow or deny, exactly once). Always returns TRUE: the request is handled.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer expected_host);

enum class PermissionKind { Geolocation, UserMedia, Other };

// The policy on plain values: allowed only for geolocation and user media,
// only when there is an expected host and `page_address` parses with a host
// equal to it, byte for byte. Scheme, port, path, query and fragment are not
// looked at.
bool permission_allowed(const char* page_address, const std::optional<std::string>& expected_host,
                        PermissionKind kind);

}  // namespace shell
