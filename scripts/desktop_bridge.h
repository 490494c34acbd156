#pragma once
// The page script that the shell injects into every window it builds: the
// speech bridge and the scope guard (desktop_bridge.js), embedded at build
// time with the ecosystem domain filled in.
//
//   std::string init = "window.__QX_PANEL_URL=" + literal + ";\n";
//   init += scripts::desktop_bridge_script();

#include <string_view>

namespace scripts {

// The whole script text, UTF-8, constant for the life of the process.
std::string_view desktop_bridge_script();

}  // namespace scripts
