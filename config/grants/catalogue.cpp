#include "config/grants/catalogue.h"

#include <utility>

namespace grants {

namespace {

struct PluginData {
    const char* key;
    // The plugin's commands in the order of its default set.
    std::vector<std::string> default_commands;
};

const std::vector<PluginData>& plugins() {
    static const std::vector<PluginData> data = {
        {"core:app",
         {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener",
          "supports_multiple_windows"}},
        {"core:event", {"listen", "unlisten", "emit", "emit_to"}},
        {"core:image", {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"core:menu",
         {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
          "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
          "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
          "set_checked", "set_icon"}},
        {"core:path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
        {"core:resources", {"close"}},
        {"core:tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
          "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"}},
        {"core:webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
        {"core:window",
         {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
          "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
          "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
          "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
          "theme", "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"}},
    };
    return data;
}

void add_pair(PermissionManifest& m, const std::string& command) {
    PermissionEntry allow;
    allow.identifier = permission_identifier("allow-", command);
    allow.allowed_commands = {command};
    PermissionEntry deny;
    deny.identifier = permission_identifier("deny-", command);
    deny.denied_commands = {command};
    m.permissions.emplace(allow.identifier, std::move(allow));
    m.permissions.emplace(deny.identifier, std::move(deny));
}

}  // namespace

const std::vector<std::string>& own_commands() {
    static const std::vector<std::string> commands = {
        "pexa_devtools",        "pexa_private_window", "pexa_set_options",      "tavro_app_ready",
        "tavro_gate_open",      "tavro_gate_show",     "tavro_open_app_window", "tavro_open_window",
        "tavro_signin_forget",  "tavro_signin_forget_here", "tavro_signin_mint", "tavro_signin_share",
        "tavro_signin_state",   "tavro_update_begin",  "tavro_update_chunk",    "tavro_update_install",
        "tavro_window_ctl",     "tts_available",       "tts_speak",             "tts_stop",
    };
    return commands;
}

std::string permission_identifier(const std::string& prefix, const std::string& command) {
    std::string id = prefix + command;
    for (size_t i = prefix.size(); i < id.size(); ++i)
        if (id[i] == '_') id[i] = '-';
    return id;
}

PermissionCatalogue build_permission_catalogue() {
    PermissionCatalogue cat;

    PermissionManifest own;  // no default set: its entries are reachable by name only
    for (const auto& c : own_commands()) add_pair(own, c);
    cat.emplace(kAppManifest, std::move(own));

    PermissionManifest core;
    PermissionSet core_default{"default", "", {}};
    for (const char* k : {"core:path", "core:event", "core:window", "core:webview", "core:app", "core:image",
                          "core:resources", "core:menu", "core:tray"})
        core_default.permissions.push_back(std::string(k) + ":default");
    core.default_set = std::move(core_default);
    cat.emplace("core", std::move(core));

    for (const auto& plugin : plugins()) {
        PermissionManifest m;
        PermissionSet def{"default", "", {}};
        for (const auto& c : plugin.default_commands) {
            add_pair(m, c);
            def.permissions.push_back(permission_identifier("allow-", c));
        }
        m.default_set = std::move(def);
        cat.emplace(plugin.key, std::move(m));
    }
    return cat;
}

}  // namespace grants
