#pragma once
// Shared pieces of the WPT conformance tests: the data folder, the JSON
// reader and the expected-failures list.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace wpt {

// The parsed data file `name` from the WPT data folder, or none when absent.
std::optional<nlohmann::json> load(const std::string& name);
std::string data_path(const std::string& name);

// The keys listed for `kind` ("url" or "pattern") in expected_failures.txt.
// A line is: kind, a tab, the key, a tab, the reason.
std::set<std::string> expected_failures(const std::string& kind);

// Compares the failures seen against the list: every failure must be listed,
// and every listed entry must still fail. Reports through gtest.
void check_against_list(const std::string& kind, const std::vector<std::pair<std::string, std::string>>& failures,
                        size_t passed);

}  // namespace wpt
