#pragma once
// The package's own panel page on the panel host, and the rule that decides
// which address the main window is to open.
//
//   const std::string& a = shell::panel_address();
//   // "https://<panel host>/app/marblecove?standalone=1&sv=1.0.0.13"
//   std::string start = shell::start_address_from_args(args);

#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The built-in address of this package's panel: the panel origin, the path
// "/app/marblecove" and the query "standalone=1&sv=1.0.0.13".
const std::string& panel_address();

// The address that the main window opens: the first argument after the program
// name, byte for byte, when it parses as an https address whose host equals
// the panel host; otherwise a copy of `panel_address()`. Later arguments are
// never looked at. An argument that is not valid UTF-8 is not accepted.
std::string start_address_from_args(const std::vector<std::string>& args);

}  // namespace shell
