// The main window's permission policy in the real engine, for camera and
// microphone: WebKit's mock capture devices (switched on here, in the test,
// never by the shell) give the engine a camera and a microphone, so that a
// page's getUserMedia reaches the policy as a user-media permission request.
// Pages are loaded from memory under the address each case names; the policy
// judges by that address.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "src/main/permission_policy.h"

namespace {

constexpr char kPanelHost[] = "panel.example";

// Asks for audio and video together; answers the kinds of the tracks granted
// ("audio,video") or the name of the error.
constexpr char kAskForCapture[] = R"(
  try {
    const stream = await navigator.mediaDevices.getUserMedia({audio: true, video: true});
    const kinds = stream.getTracks().map(t => t.kind).sort().join(",");
    stream.getTracks().forEach(t => t.stop());
    return kinds;
  } catch (e) {
    return String(e && e.name);
  })";

struct CaptureRun {
    GMainLoop* loop = nullptr;
    std::optional<std::string> answer;
    std::vector<std::string> requests;  // kinds of permission request seen
};

gboolean note_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    auto* run = static_cast<CaptureRun*>(data);
    run->requests.push_back(WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) ? "user media" : "other");
    return FALSE;  // the policy, connected after this, decides
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) g_main_loop_quit(static_cast<CaptureRun*>(data)->loop);
}

void script_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* run = static_cast<CaptureRun*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value) {
        char* text = jsc_value_to_string(value);
        run->answer = text;
        g_free(text);
        g_object_unref(value);
    } else {
        run->answer = std::string("script failed: ") + (error ? error->message : "?");
        g_clear_error(&error);
    }
    g_main_loop_quit(run->loop);
}

gboolean give_up(gpointer data) {
    g_main_loop_quit(static_cast<CaptureRun*>(data)->loop);
    return G_SOURCE_REMOVE;
}

// Shows a main-window-like view holding a page at `address`, asks it for
// capture, and gives the page's answer and the requests the engine made.
CaptureRun ask_capture_at(const char* address) {
    CaptureRun run;
    run.loop = g_main_loop_new(nullptr, FALSE);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
    shell::enable_webview_media(view);
    g_signal_connect(view, "permission-request", G_CALLBACK(note_request), &run);
    shell::connect_permission_request(std::string(kPanelHost), view);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);

    // A bound that only catches a hang; a working engine answers in well under a second.
    guint bound = g_timeout_add_seconds(60, give_up, &run);
    gulong loaded = g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), &run);
    webkit_web_view_load_html(view, "<!doctype html><html><body>capture</body></html>", address);
    g_main_loop_run(run.loop);
    g_signal_handler_disconnect(view, loaded);
    webkit_web_view_call_async_javascript_function(view, kAskForCapture, -1, nullptr, nullptr, nullptr, nullptr,
                                                   script_done, &run);
    g_main_loop_run(run.loop);
    g_source_remove(bound);
    gtk_widget_destroy(window);
    g_main_loop_unref(run.loop);
    return run;
}

class CaptureEngine : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    }
};

TEST_F(CaptureEngine, OnlyThePanelHostGetsCameraAndMicrophone) {
    struct Case {
        const char* address;
        const char* answer;
    };
    const Case cases[] = {
        {"https://panel.example/app/marblecove", "audio,video"},
        {"https://panel.example:8443/other/page?x=1", "audio,video"},
        {"https://other.example/app/marblecove", "NotAllowedError"},
        {"https://sub.panel.example/app/marblecove", "NotAllowedError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        CaptureRun run = ask_capture_at(c.address);
        EXPECT_EQ(run.answer.value_or("no answer"), c.answer);
        // Each answer came from one decision of the policy on a user-media request.
        EXPECT_EQ(run.requests, std::vector<std::string>{"user media"});
    }
}

}  // namespace
