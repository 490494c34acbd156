// The window shell's built-in commands, called by pages as
// "plugin:<plugin>|<command>" after the grant check. All run on the main thread.

#include <algorithm>
#include <cmath>

#include "platform/webshell/app_impl.h"

namespace webshell::internal {
namespace {

// Answers the page calls that the shell handles itself. AppImpl::builtin splits the command key
// into a plugin and a command, walks a chain of tests and settles the call through the message's
// responder; a key that no branch takes reaches the rejection at the end. Window queries go on to
// window_query, which reads GTK and GDK state for one WinEntry, while path commands go to
// path_command. The event commands share m_listeners: listen adds entries and unlisten removes
// them. GDK measures in logical units, so sizes and positions are multiplied by an integer scale
// factor before they leave.
Json position(int x, int y) { return Json{{"x", x}, {"y", y}}; }
Json size(int w, int h) { return Json{{"width", w}, {"height", h}}; }

// A null monitor becomes JSON null, so callers can pass a GDK lookup straight in. The monitor's
// own scale is applied to both rectangles: a geometry of 1920x1080 at scale 2 is reported as
// 3840x2160.
Json monitor_json(GdkMonitor* m) {
    if (!m) return nullptr;
    GdkRectangle geo, work;
    gdk_monitor_get_geometry(m, &geo);
    gdk_monitor_get_workarea(m, &work);
    int scale = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    // GDK may have no model name for a monitor, and building a JSON string from a null pointer is
    // undefined, so the name becomes null instead.
    return Json{{"name", model ? Json(model) : Json(nullptr)},
                {"size", size(geo.width * scale, geo.height * scale)},
                {"position", position(geo.x * scale, geo.y * scale)},
                {"scaleFactor", scale},
                {"workArea",
                 {{"position", position(work.x * scale, work.y * scale)},
                  {"size", size(work.width * scale, work.height * scale)}}}};
}

GdkMonitor* monitor_of(WinEntry& e) {
    GtkWidget* w = GTK_WIDGET(e.window);
    GdkDisplay* d = gtk_widget_get_display(w);
    // A widget has no GdkWindow until it is realized; before that the primary monitor stands in.
    // GDK may know no primary monitor either, so the result can be null.
    if (GdkWindow* g = gtk_widget_get_window(w)) return gdk_display_get_monitor_at_window(d, g);
    return gdk_display_get_primary_monitor(d);
}

// Accepts a non-empty name made only of ASCII letters, digits and - / : _ characters.
// "file:open/1" passes, while "file open" and "file.open" do not. The explicit ranges keep the
// answer independent of the locale.
bool valid_event_name(const std::string& name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
               c == ':' || c == '_';
    });
}

// Window and webview queries in physical pixels, as a page's devicePixelRatio
// would give them.
base::Result<Json> window_query(const std::string& command, WinEntry& e, const Args& args, AppImpl& app) {
    GtkWidget* w = GTK_WIDGET(e.window);
    // Null until the window is realized, so the size and position branches below test it before
    // asking GDK.
    GdkWindow* gdk = gtk_widget_get_window(w);
    int scale = gtk_widget_get_scale_factor(w);
    if (command == "scale_factor") return Json(scale);
    if (command == "inner_size") {
        int width = 0, height = 0;
        gtk_window_get_size(e.window, &width, &height);
        return size(width * scale, height * scale);
    }
    if (command == "outer_size") {
        int width = 0, height = 0;
        gtk_window_get_size(e.window, &width, &height);
        // The frame extents take in the window manager's title bar and borders, which
        // gtk_window_get_size leaves out. Without a GdkWindow the answer falls back to the inner
        // size.
        if (gdk) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            width = frame.width;
            height = frame.height;
        }
        return size(width * scale, height * scale);
    }
    if (command == "inner_position") {
        int x = 0, y = 0;
        if (gdk) gdk_window_get_origin(gdk, &x, &y);
        else gtk_window_get_position(e.window, &x, &y);
        return position(x * scale, y * scale);
    }
    if (command == "outer_position") {
        int x = 0, y = 0;
        if (gdk) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            x = frame.x;
            y = frame.y;
        } else {
            gtk_window_get_position(e.window, &x, &y);
        }
        return position(x * scale, y * scale);
    }
    // Fullscreen, minimized and always-on-top come from the state mask kept in the entry, not from
    // a fresh GTK query, so these answers are as current as that mask.
    if (command == "is_fullscreen") return Json((e.state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    if (command == "is_minimized") return Json((e.state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (command == "is_maximized") return Json(gtk_window_is_maximized(e.window) != FALSE);
    if (command == "is_focused") return Json(gtk_window_is_active(e.window) != FALSE);
    if (command == "is_decorated") return Json(gtk_window_get_decorated(e.window) != FALSE);
    // GTK 3 has no separate switch for maximizing, so both questions get the resizable flag.
    if (command == "is_resizable" || command == "is_maximizable")
        return Json(gtk_window_get_resizable(e.window) != FALSE);
    if (command == "is_minimizable") return Json(true);
    if (command == "is_closable") return Json(gtk_window_get_deletable(e.window) != FALSE);
    if (command == "is_visible") return Json(gtk_widget_get_visible(w) != FALSE);
    if (command == "is_enabled") return Json(gtk_widget_is_sensitive(w) != FALSE);
    if (command == "is_always_on_top") return Json((e.state & GDK_WINDOW_STATE_ABOVE) != 0);
    if (command == "title") {
        const char* t = gtk_window_get_title(e.window);
        return Json(t ? t : "");
    }
    if (command == "current_monitor") return monitor_json(monitor_of(e));
    if (command == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(gtk_widget_get_display(w)));
    if (command == "available_monitors") {
        GdkDisplay* d = gtk_widget_get_display(w);
        Json list = Json::array();
        for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i)
            list.push_back(monitor_json(gdk_display_get_monitor(d, i)));
        return list;
    }
    if (command == "monitor_from_point") {
        auto x = args.number("x");
        if (!x) return x.error();
        auto y = args.number("y");
        if (!y) return y.error();
        GdkDisplay* d = gtk_widget_get_display(w);
        // The page sends physical pixels, so they are divided by this window's scale to compare
        // with GDK geometry. Floor matters left of or above the origin: x = -1 at scale 2 gives
        // -0.5, which floors to -1, whereas a bare cast would give 0 and pick the monitor that
        // starts there.
        int lx = static_cast<int>(std::floor(*x / scale)), ly = static_cast<int>(std::floor(*y / scale));
        for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
            GdkMonitor* m = gdk_display_get_monitor(d, i);
            GdkRectangle geo;
            gdk_monitor_get_geometry(m, &geo);
            // The right and bottom edges are exclusive, so a point on the border of two
            // side-by-side monitors matches just one: with a width of 1920 from x = 0, column 1919
            // is inside and 1920 belongs to the neighbour.
            if (lx >= geo.x && lx < geo.x + geo.width && ly >= geo.y && ly < geo.y + geo.height)
                return monitor_json(m);
        }
        return Json(nullptr);
    }
    if (command == "cursor_position") {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return base::Error{"no pointer device"};
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        return position(x * scale, y * scale);
    }
    if (command == "theme") {
        gboolean dark = FALSE;
        char* name = nullptr;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name,
                     nullptr);
        // g_object_get hands back a newly allocated copy of the string, which has to be freed
        // here. The pointer stays usable below because the owner lives to the end of the branch.
        GCharPtr owned(name);
        std::string theme = name ? name : "";
        // Either the preference flag or the theme name is enough: "Adwaita-dark" counts as dark
        // with the flag off. Only the spellings "dark" and "Dark" are matched.
        bool is_dark = dark || theme.find("dark") != std::string::npos || theme.find("Dark") != std::string::npos;
        return Json(is_dark ? "dark" : "light");
    }
    if (command == "internal_toggle_maximize") {
        // A window that can't be resized is left as it is, and the page still gets a successful
        // null answer.
        if (gtk_window_get_resizable(e.window)) {
            if (gtk_window_is_maximized(e.window)) gtk_window_unmaximize(e.window);
            else gtk_window_maximize(e.window);
        }
        return Json(nullptr);
    }
    if (command == "activity_name" || command == "scene_identifier")
        return base::Error{"plugin:window|" + command + " is not supported on this platform"};
    (void)app;
    return base::Error{"command plugin:window|" + command + " not found"};
}

}  // namespace

void AppImpl::builtin(InvokeMessage& message, WinEntry& caller) {
    const std::string& key = message.command;
    const auto bar = key.find('|');
    // 7 is the length of "plugin:", which the key is expected to start with. For
    // "plugin:window|title" the bar is at 13, so six characters from 7 give "window" and the rest
    // after the bar gives "title". Without a bar both parts are empty and the call ends in the
    // last rejection.
    const std::string plugin = bar == std::string::npos ? "" : key.substr(7, bar - 7);
    const std::string command = bar == std::string::npos ? "" : key.substr(bar + 1);
    const Args& args = message.args;
    // Settles the call from a result, moving the value out. Branches return right after using it;
    // falling through would run into the rejection at the end and answer a second time.
    auto answer = [&](base::Result<Json> r) {
        if (r) message.responder.resolve(std::move(*r));
        else message.responder.reject(r.error().message);
    };

    if (plugin == "menu" || plugin == "tray" || plugin == "image") {
        message.responder.reject(plugin + " commands are not supported by this shell");
        return;
    }
    if (plugin == "app") {
        if (command == "version") return answer(Json(m_context.version));
        if (command == "name") return answer(Json(m_context.name));
        if (command == "identifier") return answer(Json(m_context.identifier));
        if (command == "shell_version") return answer(Json(shell_version()));
        if (command == "bundle_type") return answer(Json(nullptr));  // not run from an installer bundle
        if (command == "supports_multiple_windows") return answer(Json(true));
        if (command == "register_listener" || command == "remove_listener") {
            // Application-level events (such as a system back button) do not
            // exist on this desktop; the request is taken and nothing fires.
            auto event = args.text("event");
            if (!event) return answer(event.error());
            return answer(Json(nullptr));
        }
    }
    if (plugin == "event") {
        if (command == "listen") {
            auto event = args.text("event");
            if (!event) return answer(event.error());
            auto handler = args.unsigned_integer("handler");
            if (!handler) return answer(handler.error());
            auto frame = args.optional_text("frame");
            if (!frame) return answer(frame.error());
            if (!valid_event_name(*event)) return answer(base::Error{"invalid event name `" + *event + "`"});
            // The page's own handler number becomes the listener id, and is what unlisten later
            // expects as eventId. A missing frame gets the same default in both commands,
            // otherwise such a listener could not be removed. Repeated registrations are stored as
            // separate entries.
            m_listeners.push_back(Listener{caller.label, frame->value_or(""), *event, *handler});
            return answer(Json(*handler));
        }
        if (command == "unlisten") {
            auto event = args.text("event");
            if (!event) return answer(event.error());
            auto id = args.unsigned_integer("eventId");
            if (!id) return answer(id.error());
            auto frame = args.optional_text("frame");
            if (!frame) return answer(frame.error());
            // Each frame numbers its handlers from 1: only the calling
            // frame's own listener goes.
            std::erase_if(m_listeners, [&](const Listener& l) {
                // All four fields must match, since the same number can occur in another webview
                // or frame. Duplicates go together, and matching nothing still answers null.
                return l.webview == caller.label && l.frame == frame->value_or("") && l.event == *event &&
                       l.id == *id;
            });
            return answer(Json(nullptr));
        }
        if (command == "emit" || command == "emit_to") {
            std::optional<std::string> target;
            if (command == "emit_to") {
                // The target is a label, or an object naming one.
                const Json* t = args.json().is_object() && args.json().contains("target") ? &args.json()["target"] : nullptr;
                // Both {"label": "main"} and plain "main" select the same target. Anything else
                // goes through args.text, which supplies the error.
                if (t && t->is_object() && t->contains("label") && (*t)["label"].is_string()) {
                    target = (*t)["label"].get<std::string>();
                } else {
                    auto label = args.text("target");
                    if (!label) return answer(label.error());
                    target = *label;
                }
            }
            auto event = args.text("event");
            if (!event) return answer(event.error());
            if (!valid_event_name(*event)) return answer(base::Error{"invalid event name `" + *event + "`"});
            // The payload is written out from where it is, never copied.
            static const Json none;
            const Json& body = args.json();
            auto found = body.is_object() ? body.find("payload") : body.end();
            emit_on_main(*event, found != body.end() ? *found : none, target ? &*target : nullptr);
            return answer(Json(nullptr));
        }
    }
    if (plugin == "window" || plugin == "webview") {
        // The two listing commands come before the label lookup because they concern no particular
        // window.
        if (command == "get_all_windows") {
            Json labels = Json::array();
            for (auto& [label, e] : m_windows) labels.push_back(label);
            return answer(labels);
        }
        if (command == "get_all_webviews") {
            Json list = Json::array();
            for (auto& [label, e] : m_windows) list.push_back(Json{{"label", label}, {"windowLabel", label}});
            return answer(list);
        }
        auto label = args.optional_text("label");
        if (!label) return answer(label.error());
        // Without a label the command applies to the calling window.
        auto target = require(label->value_or(caller.label));
        if (!target) return answer(target.error());
        WinEntry& e = **target;
        if (plugin == "webview") {
            GtkAllocation a;
            gtk_widget_get_allocation(GTK_WIDGET(e.view), &a);
            int scale = gtk_widget_get_scale_factor(GTK_WIDGET(e.view));
            // GTK gives a widget that has not been laid out yet a position of -1, which is clamped
            // to 0.
            if (command == "webview_position") return answer(position(std::max(a.x, 0) * scale, std::max(a.y, 0) * scale));
            if (command == "webview_size") return answer(size(a.width * scale, a.height * scale));
            if (command == "internal_toggle_devtools") {
                WebKitSettings* settings = webkit_web_view_get_settings(e.view);
                // WebKit offers the inspector only while developer extras are enabled, so this has
                // to precede showing it.
                webkit_settings_set_enable_developer_extras(settings, TRUE);
                WebKitWebInspector* inspector = webkit_web_view_get_inspector(e.view);
                if (e.devtools_open) webkit_web_inspector_close(inspector);
                else webkit_web_inspector_show(inspector);
                e.devtools_open = !e.devtools_open;
                return answer(Json(nullptr));
            }
        } else {
            // Window commands always end here, since window_query has its own not-found error; an
            // unmatched webview command drops to the last rejection.
            return answer(window_query(command, e, args, *this));
        }
    }
    if (plugin == "path") {
        if (command == "resolve_directory" || command == "resolve" || command == "normalize" || command == "join" ||
            command == "dirname" || command == "extname" || command == "basename" || command == "is_absolute")
            return answer(path_command(command, args, m_context.identifier));
    }
    if (plugin == "resources" && command == "close") {
        // The id is still parsed first, so a bad argument is reported as such and not as an
        // unknown resource.
        auto rid = args.unsigned_integer("rid");
        if (!rid) return answer(rid.error());
        // This shell hands no resources to pages, so no id is valid.
        return answer(base::Error{"resource id " + std::to_string(*rid) + " is not held"});
    }
    message.responder.reject("command " + key + " not found");
}

}  // namespace webshell::internal
