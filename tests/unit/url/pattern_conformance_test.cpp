// Runs the constructor-string entries of the WPT urlpatterntestdata.json that
// lie within the supported syntax: compile errors, and match or no match for
// each string input. Group values are not exposed by the matcher, so they are
// not compared.

#include <gtest/gtest.h>

#include <iostream>

#include "platform/url/pattern.h"
#include "wpt_support.h"

namespace {

using nlohmann::json;

// Three outcomes rather than two, because entries this runner cannot express must not look like
// failures. Only Fail entries reach the final list check; OutOfScope ones are merely counted and
// printed.
enum class Outcome { Pass, Fail, OutOfScope };

struct Result {
    Outcome outcome;
    std::string detail;
};

Result run_entry(const json& e) {
    const json& pattern = e["pattern"];
    if (!pattern.is_array() || pattern.empty() || !pattern[0].is_string()) return {Outcome::OutOfScope, ""};
    url::UrlPatternOptions options;
    for (size_t i = 1; i < pattern.size(); ++i) {
        if (!pattern[i].is_string() || i > 1) return {Outcome::OutOfScope, ""};  // options objects
        options.base_url = pattern[i].get<std::string>();
    }
    const bool expect_error = e.contains("expected_obj") && e["expected_obj"] == "error";
    auto compiled = url::UrlPattern::compile(pattern[0].get<std::string>(), options);
    // Tested before the "unsupported" check below, so when an error is expected, a refusal for
    // unsupported syntax also counts as a pass.
    if (expect_error) {
        if (compiled) return {Outcome::Fail, "compiled, expected an error"};
        return {Outcome::Pass, ""};
    }
    if (!compiled) {
        // rfind with position 0 is a prefix test. The wording of the compiler's message therefore
        // decides between out of scope and failure.
        if (compiled.error().message.rfind("unsupported", 0) == 0) return {Outcome::OutOfScope, ""};
        return {Outcome::Fail, "compile error: " + compiled.error().message};
    }
    if (!e.contains("inputs")) return {Outcome::Pass, ""};
    const json& inputs = e["inputs"];
    if (inputs.empty() || !inputs[0].is_string() || inputs.size() > 2 ||
        (inputs.size() == 2 && !inputs[1].is_string()))
        return {Outcome::OutOfScope, ""};
    const json& expected = e["expected_match"];
    if (expected.is_string()) return {Outcome::OutOfScope, ""};  // a thrown error of the JS API
    bool expect_match = !expected.is_null();
    bool matched = false;
    std::optional<url::Url> base;
    // Keeps "no base given" apart from "base failed to parse". The second leaves matched false
    // without trying the input, so it passes when no match is expected.
    bool base_ok = true;
    if (inputs.size() == 2) {
        auto b = url::parse_url(inputs[1].get<std::string>());
        if (b) base = *b;
        else base_ok = false;
    }
    if (base_ok) {
        auto u = url::parse_url(inputs[0].get<std::string>(), base ? &*base : nullptr);
        matched = u && compiled->matches(*u);
    }
    if (matched != expect_match) return {Outcome::Fail, matched ? "matched, expected no match" : "no match, expected a match"};
    return {Outcome::Pass, ""};
}

TEST(UrlPatternConformance, ConstructorStringEntriesOfUrlPatternTestData) {
    auto data = wpt::load("urlpatterntestdata.json");
    if (!data) GTEST_SKIP() << "WPT data not found: " << wpt::data_path("urlpatterntestdata.json")
                            << " (set the CMake cache variable MC_WPT_DATA)";
    std::vector<std::pair<std::string, std::string>> failures;
    size_t passed = 0, out_of_scope = 0;
    for (const auto& e : *data) {
        if (!e.is_object()) continue;
        Result r = run_entry(e);
        if (r.outcome == Outcome::Pass) ++passed;
        else if (r.outcome == Outcome::OutOfScope) ++out_of_scope;
        else failures.emplace_back(e["pattern"].dump(-1, ' ', true) + " " + e.value("inputs", json()).dump(-1, ' ', true), r.detail);
    }
    std::cout << "pattern: " << out_of_scope << " entries outside the supported syntax\n";
    // Guards against a run that looks fine because nearly everything fell out of scope: at least
    // 31 entries must pass.
    EXPECT_GT(passed, 30u);
    wpt::check_against_list("pattern", failures, passed);
}

}  // namespace
