/* A bare WebKitGTK program: the floor that bench/run measures the shell against.
 *
 *   bare_webkit URL
 *
 * One maximized window (1280 x 800 when restored, as the shell's main window)
 * with one web view that loads URL and stays until the process is ended. The
 * custom scheme "bench" (secure, CORS-enabled, as the shell's call scheme)
 * answers pages the way the shell's bridge does, without a grant check or a
 * dispatcher:
 *
 *   OPTIONS any        204 with the CORS headers (preflight)
 *   POST /call         reads the body, answers the JSON text "1.0.0"
 *   POST /begin        empties the update file, answers its path
 *   POST /chunk        base64-decodes the body and appends it to the update
 *                      file (open, write, close), answers the bytes so far
 *
 * The update file is $TMPDIR/bare-update.bin. Nothing is printed; the pages
 * report what they measured themselves.
 */
#include <errno.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static char *g_update_path;
static guint64 g_received;

static void answer(WebKitURISchemeRequest *request, guint status, const char *body) {
    gsize len = strlen(body);
    GInputStream *stream = g_memory_input_stream_new_from_data(g_strdup(body), (gssize)len, g_free);
    WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, (gint64)len);
    webkit_uri_scheme_response_set_status(response, status, NULL);
    SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type, X-Bench-Key");
    soup_message_headers_append(headers, "Access-Control-Max-Age", "600");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (len) soup_message_headers_append(headers, "Content-Type", "application/json");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

static GByteArray *read_body(WebKitURISchemeRequest *request) {
    GByteArray *out = g_byte_array_new();
    GInputStream *stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return out;
    guint8 buf[65536];
    for (;;) {
        gssize n = g_input_stream_read(stream, buf, sizeof buf, NULL, NULL);
        if (n <= 0) break;
        g_byte_array_append(out, buf, (guint)n);
    }
    g_object_unref(stream);
    return out;
}

static void bench_scheme(WebKitURISchemeRequest *request, gpointer data) {
    (void)data;
    const char *method = webkit_uri_scheme_request_get_http_method(request);
    const char *path = webkit_uri_scheme_request_get_path(request);
    if (method && strcmp(method, "OPTIONS") == 0) {
        answer(request, 204, "");
        return;
    }
    GByteArray *body = read_body(request);
    char reply[64];
    if (strcmp(path, "/begin") == 0) {
        FILE *f = fopen(g_update_path, "wb");
        if (f) fclose(f);
        g_received = 0;
        answer(request, f ? 200 : 500, f ? "\"begun\"" : "\"cannot create the update file\"");
    } else if (strcmp(path, "/chunk") == 0) {
        g_byte_array_append(body, (const guint8 *)"", 1);  /* NUL-terminate for the decoder */
        gsize n = 0;
        g_base64_decode_inplace((gchar *)body->data, &n);
        FILE *f = fopen(g_update_path, "ab");
        size_t written = f ? fwrite(body->data, 1, n, f) : 0;
        if (f) fclose(f);
        if (!f || written != n) {
            answer(request, 500, "\"write failed\"");
        } else {
            g_received += n;
            snprintf(reply, sizeof reply, "%" G_GUINT64_FORMAT, g_received);
            answer(request, 200, reply);
        }
    } else {
        answer(request, 200, "\"1.0.0\"");
    }
    g_byte_array_unref(body);
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    const char *tmp = g_getenv("TMPDIR");
    g_update_path = g_build_filename(tmp && *tmp ? tmp : "/tmp", "bare-update.bin", NULL);

    WebKitWebContext *context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bench", bench_scheme, NULL, NULL);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
    WebKitWebView *view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare webkit");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_window_maximize(GTK_WINDOW(window));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(view, argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
