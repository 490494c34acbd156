#include <benchmark/benchmark.h>

#include "config/grants/grants.h"

namespace {

void BM_CheckPanelCall(benchmark::State& state) {
    const grants::CommandGrants g = *grants::build_command_grants();
    const auto origin = grants::PageOrigin::remote("https://panel.tavro.example/app/marblecove?standalone=1&sv=1.0.0.13");
    for (auto _ : state) benchmark::DoNotOptimize(grants::allowed(g, "tavro_window_ctl", "main", "main", origin));
}
BENCHMARK(BM_CheckPanelCall);

// A refused call walks all four grants of the key.
void BM_CheckRefusedWindow(benchmark::State& state) {
    const grants::CommandGrants g = *grants::build_command_grants();
    const auto origin = grants::PageOrigin::remote("https://panel.tavro.example/app/marblecove?standalone=1&sv=1.0.0.13");
    for (auto _ : state) benchmark::DoNotOptimize(grants::allowed(g, "plugin:event|listen", "tavro-game", "tavro-game", origin));
}
BENCHMARK(BM_CheckRefusedWindow);

void BM_BuildCommandGrants(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(grants::build_command_grants());
}
BENCHMARK(BM_BuildCommandGrants);

}  // namespace
