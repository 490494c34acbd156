#pragma once
// For test programs that run inside the private test world (tests/rig/world.sh):
// the fake ecosystem server's answers are set in $RIG_DIR/routes.json (read at
// every request) and what it received is read back from $RIG_DIR/requests.jsonl.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/settings.h"

namespace world {

using json = nlohmann::json;

inline std::string rig_dir() {
    const char* dir = std::getenv("RIG_DIR");
    return dir ? dir : "";
}

// Replaces the server's routes at once (written aside, then renamed over).
inline void set_routes(const json& routes) {
    std::string path = rig_dir() + "/routes.json";
    std::string tmp = path + ".tmp";
    std::ofstream(tmp) << routes.dump();
    std::filesystem::rename(tmp, path);
}

// A route on the panel host for `path`, with the given answer fields.
inline json route(const std::string& path, json fields) {
    fields["host"] = settings::kPanelHost;
    fields["path"] = path;
    return fields;
}

// Every request the server has logged so far, oldest first.
inline std::vector<json> requests() {
    std::vector<json> out;
    std::ifstream in(rig_dir() + "/requests.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        json j = json::parse(line, nullptr, false);
        if (!j.is_discarded()) out.push_back(j);
    }
    return out;
}

}  // namespace world
