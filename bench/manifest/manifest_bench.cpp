// Goals: lookup_asset of the page under 50 us and of the logo under 100 us;
// check_page_call from an engine page under 2 us; build_app_context under
// 2 ms. Each benchmark reports its goal as a counter for comparison.
#include <benchmark/benchmark.h>

#include "framework/access.h"
#include "manifest/access_rules.h"
#include "manifest/app_context.h"

namespace {

using namespace halvane;

// The provider is built once outside the loop, so only lookup_asset for the given key is timed;
// goal_us is reported as a counter and checked nowhere.
void BM_LookupAsset(benchmark::State& state, const char* key, double goal_us) {
  auto provider = framework::box_asset_table(manifest::embedded_asset_table());
  for (auto _ : state) {
    auto bytes = provider->lookup_asset(key);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["goal_us"] = goal_us;
}
// BENCHMARK_CAPTURE passes the key and goal after state, one case for the page and one for the
// logo.
BENCHMARK_CAPTURE(BM_LookupAsset, page, "/index.html", 50.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LookupAsset, logo, "/logo-icon.png", 100.0)->Unit(benchmark::kMicrosecond);

// Catalogue and rules are moved into the authority, and the call is built once, so the loop times
// check_page_call alone.
void BM_CheckPageCall(benchmark::State& state, const char* op, const char* url) {
  framework::PermissionCatalogue catalogue = framework::build_permission_catalogue();
  framework::AccessRules rules = manifest::build_access_rules(catalogue);
  framework::AccessAuthority authority(std::move(catalogue), std::move(rules), false);
  framework::PageCall call{op, framework::CallTarget::Framework, url, "main", "main"};
  for (auto _ : state) {
    auto decision = framework::check_page_call(authority, call);
    benchmark::DoNotOptimize(decision);
  }
  state.counters["goal_us"] = 2.0;
}
// The three cases vary the operation and the page URL: a port 8774 path with query and fragment, a
// port 8765 query, and a halvane scheme page.
BENCHMARK_CAPTURE(BM_CheckPageCall, engine_page_allowed, "window.title",
                  "http://127.0.0.1:8774/settings/cameras?tab=2#top")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CheckPageCall, engine_page_refused, "notification.notify",
                  "http://127.0.0.1:8765/?start=1700000000000")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CheckPageCall, splash_page, "window.title", "halvane://localhost/index.html")
    ->Unit(benchmark::kMicrosecond);

// The context is rebuilt from the embedded table on every iteration, so the whole construction is
// timed against a goal of 2000 us.
void BM_BuildAppContext(benchmark::State& state) {
  for (auto _ : state) {
    auto ctx = manifest::build_app_context(manifest::embedded_asset_table());
    benchmark::DoNotOptimize(ctx);
  }
  state.counters["goal_us"] = 2000.0;
}
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
