// The built-in path helpers: base directories of the desktop user and lexical
// path operations on texts. Nothing here touches the file system.

#include <filesystem>
#include <string>
#include <vector>

#include <glib.h>
#include <unistd.h>

#include "platform/webshell/internal.h"

namespace webshell::internal {
namespace {

namespace fs = std::filesystem;

// Base directories by name; a number names the entry at that place (from 1).
const char* const kBaseDirectories[] = {
    "audio",   "cache",     "config",       "data",         "localData", "document", "download", "picture",
    "public",  "video",     "resource",     "temp",         "appConfig", "appData",  "appLocalData",
    "appCache", "appLog",   "desktop",      "executable",   "font",      "home",     "runtime",  "template",
};

base::Result<std::string> special(GUserDirectory d, const char* name) {
    const char* p = g_get_user_special_dir(d);
    if (!p) return base::Error{std::string("the ") + name + " directory is not known on this system"};
    return std::string(p);
}

std::string executable_dir() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

base::Result<std::string> base_directory(const std::string& name, const std::string& identifier) {
    fs::path home = g_get_home_dir();
    if (name == "audio") return special(G_USER_DIRECTORY_MUSIC, "audio");
    if (name == "cache") return std::string(g_get_user_cache_dir());
    if (name == "config") return std::string(g_get_user_config_dir());
    if (name == "data" || name == "localData") return std::string(g_get_user_data_dir());
    if (name == "document") return special(G_USER_DIRECTORY_DOCUMENTS, "document");
    if (name == "download") return special(G_USER_DIRECTORY_DOWNLOAD, "download");
    if (name == "picture") return special(G_USER_DIRECTORY_PICTURES, "picture");
    if (name == "public") return special(G_USER_DIRECTORY_PUBLIC_SHARE, "public");
    if (name == "video") return special(G_USER_DIRECTORY_VIDEOS, "video");
    if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP, "desktop");
    if (name == "template") return special(G_USER_DIRECTORY_TEMPLATES, "template");
    if (name == "resource") {
        auto dir = executable_dir();
        if (dir.empty()) return base::Error{"the resource directory is not known"};
        return dir;
    }
    if (name == "temp") return std::string(g_get_tmp_dir());
    if (name == "home") return home.string();
    if (name == "runtime") return std::string(g_get_user_runtime_dir());
    if (name == "executable") return (home / ".local" / "bin").string();
    if (name == "font") return (fs::path(g_get_user_data_dir()) / "fonts").string();
    if (identifier.empty() && name.rfind("app", 0) == 0) return base::Error{"the application has no identifier"};
    if (name == "appConfig") return (fs::path(g_get_user_config_dir()) / identifier).string();
    if (name == "appData" || name == "appLocalData")
        return (fs::path(g_get_user_data_dir()) / identifier).string();
    if (name == "appCache") return (fs::path(g_get_user_cache_dir()) / identifier).string();
    if (name == "appLog") return (fs::path(g_get_user_data_dir()) / identifier / "logs").string();
    return base::Error{"unknown base directory `" + name + "`"};
}

std::string normalize(const std::string& p) {
    if (p.empty()) return ".";
    std::string out = fs::path(p).lexically_normal().string();
    // "a/b/" normalises to "a/b/"; keep no trailing slash except for the root.
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out.empty() ? "." : out;
}

base::Result<std::vector<std::string>> text_list(const Args& args, std::string_view command, const char* key) {
    std::string cmd(command);
    auto fault = [&](std::string reason) {
        return base::Error{"invalid args `" + std::string(key) + "` for command `" + cmd + "`: " + reason};
    };
    if (args.is_bytes()) return fault("expected a value for key but the call used a bytes payload");
    if (!args.json().is_object() || !args.json().contains(key)) return fault("missing required key");
    const Json& v = args.json()[key];
    if (!v.is_array()) return fault("invalid type, expected a sequence");
    std::vector<std::string> out;
    for (const auto& item : v) {
        if (!item.is_string()) return fault("invalid type, expected a sequence of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

base::Result<Json> path_command(std::string_view command, const Args& args, const std::string& identifier) {
    if (command == "resolve_directory") {
        std::string name;
        const Json* d = nullptr;
        if (!args.is_bytes() && args.json().is_object() && args.json().contains("directory"))
            d = &args.json()["directory"];
        if (d && d->is_number_unsigned()) {
            uint64_t n = d->get<uint64_t>();
            if (n < 1 || n > std::size(kBaseDirectories)) return base::Error{"unknown base directory " + std::to_string(n)};
            name = kBaseDirectories[n - 1];
        } else {
            auto t = args.text("directory");
            if (!t) return t.error();
            name = *t;
        }
        auto base = base_directory(name, identifier);
        if (!base) return base.error();
        auto sub = args.optional_text("path");
        if (!sub) return sub.error();
        if (!*sub || (*sub)->empty()) return Json(*base);
        fs::path rel(**sub);
        if (rel.is_absolute()) return base::Error{"path `" + **sub + "` must be relative to the base directory"};
        return Json(normalize((fs::path(*base) / rel).string()));
    }
    if (command == "resolve") {
        auto parts = text_list(args, command, "paths");
        if (!parts) return parts.error();
        std::error_code ec;
        fs::path acc = fs::current_path(ec);
        if (ec) return base::Error{"cannot read the working directory: " + ec.message()};
        for (const auto& p : *parts) acc = fs::path(p).is_absolute() ? fs::path(p) : acc / p;
        return Json(normalize(acc.string()));
    }
    if (command == "join") {
        auto parts = text_list(args, command, "paths");
        if (!parts) return parts.error();
        fs::path acc;
        for (const auto& p : *parts) {
            if (p.empty()) continue;
            // A joined absolute part does not replace what came before: join is textual.
            acc = acc.empty() ? fs::path(p) : fs::path(acc.string() + "/" + p);
        }
        return Json(normalize(acc.string()));
    }
    auto path = args.text("path");
    if (!path) return path.error();
    fs::path p(*path);
    if (command == "normalize") return Json(normalize(*path));
    if (command == "is_absolute") return Json(p.is_absolute());
    if (command == "dirname") {
        std::string trimmed = *path;
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
        fs::path parent = fs::path(trimmed).parent_path();
        if (parent.empty() || trimmed == "/") return base::Error{"path `" + *path + "` has no parent"};
        return Json(parent.string());
    }
    if (command == "extname") {
        std::string ext = fs::path(normalize(*path)).extension().string();
        if (ext.size() < 2) return base::Error{"path `" + *path + "` has no extension"};
        return Json(ext.substr(1));
    }
    if (command == "basename") {
        std::string name = fs::path(normalize(*path)).filename().string();
        if (name.empty() || name == "/" || name == "..") return base::Error{"path `" + *path + "` has no base name"};
        auto ext = args.optional_text("ext");
        if (!ext) return ext.error();
        if (*ext && !(*ext)->empty() && name.size() > (*ext)->size() &&
            name.compare(name.size() - (*ext)->size(), (*ext)->size(), **ext) == 0)
            name.resize(name.size() - (*ext)->size());
        return Json(name);
    }
    return base::Error{"command plugin:path|" + std::string(command) + " not found"};
}

}  // namespace webshell::internal
