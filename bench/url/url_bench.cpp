// Parsing a typical panel address, and matching it against the three grant
// origins (compiled once, as the grants are).

#include <benchmark/benchmark.h>

#include "platform/url/pattern.h"
#include "platform/url/url.h"

namespace {

constexpr const char* kPanelAddress = "https://panel.tavro.example/app/marblecove?standalone=1&sv=1.0.0.13";

void BM_ParsePanelAddress(benchmark::State& state) {
    for (auto _ : state) {
        auto u = url::parse_url(kPanelAddress);
        benchmark::DoNotOptimize(u);
    }
}
BENCHMARK(BM_ParsePanelAddress);

void BM_MatchGrantOrigins(benchmark::State& state) {
    const url::UrlPatternOptions defaults{.origin_defaults = true, .base_url = std::nullopt};
    const url::UrlPattern patterns[] = {
        *url::UrlPattern::compile("https://panel.tavro.example", defaults),
        *url::UrlPattern::compile("https://play.tavro.example", defaults),
        *url::UrlPattern::compile("https://*.tavro.example", defaults),
    };
    const url::Url u = *url::parse_url(kPanelAddress);
    for (auto _ : state) {
        for (const auto& p : patterns) benchmark::DoNotOptimize(p.matches(u));
    }
}
BENCHMARK(BM_MatchGrantOrigins);

void BM_CompileGrantOrigin(benchmark::State& state) {
    for (auto _ : state) {
        auto p = url::UrlPattern::compile("https://*.tavro.example", {.origin_defaults = true, .base_url = std::nullopt});
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_CompileGrantOrigin);

}  // namespace
