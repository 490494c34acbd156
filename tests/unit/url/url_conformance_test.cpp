// Runs every entry of the WPT urltestdata.json through parse_url.

#include <gtest/gtest.h>

#include <sstream>

#include "platform/url/url.h"
#include "wpt_support.h"

namespace {

using nlohmann::json;

// The key of an entry in expected_failures.txt: input and base as JSON strings.
std::string entry_key(const json& e) {
    return e["input"].dump(-1, ' ', true) + " " + e["base"].dump(-1, ' ', true);
}

// Empty when the entry passes, else what differed.
std::string run_entry(const json& e) {
    std::optional<url::Url> base;
    if (e["base"].is_string()) {
        auto b = url::parse_url(e["base"].get<std::string>());
        // A base that does not parse settles the entry at once: it passes only where the data
        // expects a failure.
        if (!b) return e.value("failure", false) ? "" : "base does not parse";
        base = *b;
    }
    // The parser gets a pointer into the local copy made above, because b is gone once its block
    // ends.
    auto u = url::parse_url(e["input"].get<std::string>(), base ? &*base : nullptr);
    if (e.value("failure", false)) return u ? "parsed, expected failure: " + u->href() : "";
    if (!u) return "failed: " + u.error().message;
    std::ostringstream diff;
    auto check = [&](const char* field, const std::string& got) {
        // A field that the entry leaves out is not compared, so an entry need not carry all
        // eleven.
        if (e.contains(field) && e[field].get<std::string>() != got)
            diff << field << " '" << got << "' != '" << e[field].get<std::string>() << "'; ";
    };
    check("href", u->href());
    check("origin", u->origin());
    check("protocol", u->protocol());
    check("username", u->username());
    check("password", u->password());
    check("host", u->host_with_port());
    check("hostname", u->hostname());
    check("port", u->port_text());
    check("pathname", u->path());
    check("search", u->search());
    check("hash", u->hash());
    return diff.str();
}

TEST(UrlConformance, EveryEntryOfUrlTestData) {
    auto data = wpt::load("urltestdata.json");
    if (!data) GTEST_SKIP() << "WPT data not found: " << wpt::data_path("urltestdata.json")
                            << " (set the CMake cache variable MC_WPT_DATA)";
    std::vector<std::pair<std::string, std::string>> failures;
    size_t passed = 0;
    for (const auto& e : *data) {
        if (!e.is_object()) continue;  // section comments
        std::string why = run_entry(e);
        if (why.empty()) ++passed;
        else failures.emplace_back(entry_key(e), why);
    }
    // Catches a run that passes too few entries: 800 fails here, 801 does not.
    EXPECT_GT(passed, 800u);
    wpt::check_against_list("url", failures, passed);
}

}  // namespace
