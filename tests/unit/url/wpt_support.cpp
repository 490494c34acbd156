/*
 * Reads the WPT data and settles a test run's failures against a list kept in a text file. load
 * turns a name into a path under MC_WPT_DATA_DIR, reads the whole file and repairs its escapes as
 * text before the JSON parser sees them. check_against_list takes the failures a test collected,
 * reads the listed keys of one kind and reports differences in both directions. Both file places
 * are macros fixed at build time, and nothing is kept between calls.
 */
#include "wpt_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace wpt {

std::string data_path(const std::string& name) { return std::string(MC_WPT_DATA_DIR) + "/" + name; }

namespace {

bool is_hex4(const std::string& s, size_t i, char lo, char hi) {
    // "\uXXXX" at i with the first hex digit after "D" in [lo, hi].
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return false;
    char d = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i + 2])));
    char e = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i + 3])));
    return d == 'D' && e >= lo && e <= hi;
}

// The data holds a few lone UTF-16 surrogates, which a strict JSON reader
// refuses. A page would hand such a string to the parser with each lone
// surrogate replaced by U+FFFD, so that is what the loader does.
std::string replace_lone_surrogates(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        if (is_hex4(s, i, '8', 'B')) {
            if (is_hex4(s, i + 6, 'C', 'F')) {
                out.append(s, i, 12);
                i += 11;
            } else {
                out += "\\uFFFD";
                i += 5;
            }
            continue;
        }
        if (is_hex4(s, i, 'C', 'F')) {
            out += "\\uFFFD";
            i += 5;
            continue;
        }
        out += s[i];
    }
    return out;
}

}  // namespace

std::optional<nlohmann::json> load(const std::string& name) {
    std::ifstream in(data_path(name), std::ios::binary);
    // Only a file that cannot be opened gives none; text that is not JSON makes parse throw.
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return nlohmann::json::parse(replace_lone_surrogates(ss.str()));
}

std::set<std::string> expected_failures(const std::string& kind) {
    std::set<std::string> keys;
    std::ifstream in(MC_URL_EXPECTED_FAILURES);
    std::string line;
    // A list that cannot be opened reads as empty, so that each failure then counts as unexpected.
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto t1 = line.find('\t');
        auto t2 = line.find('\t', t1 + 1);
        if (t1 == std::string::npos || t2 == std::string::npos) continue;
        if (line.substr(0, t1) == kind) keys.insert(line.substr(t1 + 1, t2 - t1 - 1));
    }
    return keys;
}

void check_against_list(const std::string& kind, const std::vector<std::pair<std::string, std::string>>& failures,
                        size_t passed) {
    auto listed = expected_failures(kind);
    std::set<std::string> failed;
    for (const auto& [key, detail] : failures) {
        failed.insert(key);
        if (!listed.count(key)) ADD_FAILURE() << "unexpected failure: " << key << "\n  " << detail;
    }
    for (const auto& key : listed)
        if (!failed.count(key))
            ADD_FAILURE() << "listed in expected_failures.txt but passes (remove the line): " << key;
    std::cout << kind << ": " << passed << " passed, " << failures.size() << " expected failures\n";
}

}  // namespace wpt
