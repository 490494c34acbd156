/* The floor for the window shell's benchmarks: a bare WebKitGTK program with
 * none of the shell's code.
 *
 *   webshell_floor URL                 one window loading URL; prints
 *                                      "load-finished MS" (since main) and exits
 *   webshell_floor --round-trips N     registers a bare custom scheme, lets a
 *                                      page make N sequential fetch POSTs to it,
 *                                      prints "round-trip US" (mean per call)
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gint64 g_start;

static void load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
    (void)view; (void)data;
    if (event != WEBKIT_LOAD_FINISHED) return;
    printf("load-finished %.1f\n", (g_get_monotonic_time() - g_start) / 1000.0);
    fflush(stdout);
    gtk_main_quit();
}

static void answer(WebKitURISchemeRequest *request, const char *body) {
    GInputStream *stream = g_memory_input_stream_new_from_data(g_strdup(body), (gssize)strlen(body), g_free);
    WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, (gint64)strlen(body));
    SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

static void bench_scheme(WebKitURISchemeRequest *request, gpointer data) {
    const char *path = webkit_uri_scheme_request_get_path(request);
    (void)data;
    if (g_str_has_prefix(path, "/done/")) {
        printf("round-trip %s\n", path + 6);
        fflush(stdout);
        answer(request, "null");
        gtk_main_quit();
        return;
    }
    answer(request, "{\"ok\":true}");
}

static const char *kRoundTripPage =
    "<!doctype html><script>"
    "(async () => {"
    "  const n = %d;"
    "  const t0 = performance.now();"
    "  for (let i = 0; i < n; i++) {"
    "    const r = await fetch('bench://localhost/call', {method: 'POST', headers: {'Content-Type': 'application/json'},"
    "                                                    body: JSON.stringify({i: i})});"
    "    await r.json();"
    "  }"
    "  const us = (performance.now() - t0) * 1000 / n;"
    "  fetch('bench://localhost/done/' + us.toFixed(1), {method: 'POST'});"
    "})();"
    "</script>";

int main(int argc, char **argv) {
    g_start = g_get_monotonic_time();
    if (argc < 2) {
        fprintf(stderr, "usage: %s URL | --round-trips N\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    WebKitWebContext *context = webkit_web_context_new();
    WebKitWebView *view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    if (strcmp(argv[1], "--round-trips") == 0 && argc > 2) {
        webkit_web_context_register_uri_scheme(context, "bench", bench_scheme, NULL, NULL);
        WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
        char *page = g_strdup_printf(kRoundTripPage, atoi(argv[2]) > 0 ? atoi(argv[2]) : 1000);
        webkit_web_view_load_html(view, page, "bench://localhost/");
        g_free(page);
    } else {
        g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), NULL);
        webkit_web_view_load_uri(view, argv[1]);
    }
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
