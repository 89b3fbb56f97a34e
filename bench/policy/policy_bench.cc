// One page call as the bridge sees it after the key check: the access check
// of the program's table for a service page in `main`, then decoding the
// open_url arguments. Reports calls per second and the most heap
// allocations any one call made (counted by replacing the global allocation
// functions; the framework's own allocations between calls are not counted).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "config/config.h"
#include "shell/facilities/opener/opener_facility.h"

namespace {

std::atomic<long long> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size))
    return p;
  throw std::bad_alloc();
}
// GCC flags free() in a replaced operator delete when it inlines a matching
// new elsewhere; the pair here is malloc/free on both sides.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using quenfold::shell::call_origin;

void check_and_decode(benchmark::State& state, const call_origin& origin) {
  auto table = quenfold::config::build_access_table();
  if (!table) {
    state.SkipWithError(table.error().message.c_str());
    return;
  }
  const nlohmann::json args = {{"url", "https://example.org/docs/page?x=1"}};
  long long worst = 0;
  for (auto _ : state) {
    const long long before = g_allocations.load(std::memory_order_relaxed);
    auto entries = table->check("plugin:opener|open_url", "main", "main", origin);
    benchmark::DoNotOptimize(entries);
    auto decoded = quenfold::shell::opener::decode_open_url_args(args);
    benchmark::DoNotOptimize(decoded);
    if (!entries || !decoded) {
      state.SkipWithError("the call was refused");
      return;
    }
    worst = std::max(worst, g_allocations.load(std::memory_order_relaxed) - before);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["max_allocs_per_call"] = static_cast<double>(worst);
}

void BM_RemoteCall(benchmark::State& state) {
  call_origin origin;
  origin.remote = quenfold::web::parse(quenfold::config::service_origin() + "/app").value();
  check_and_decode(state, origin);
}
BENCHMARK(BM_RemoteCall);

void BM_LocalCall(benchmark::State& state) {
  call_origin origin;
  origin.local = true;
  check_and_decode(state, origin);
}
BENCHMARK(BM_LocalCall);

// A page outside the grant: refused by the check, nothing decoded.
void BM_RefusedCall(benchmark::State& state) {
  auto table = quenfold::config::build_access_table();
  if (!table) {
    state.SkipWithError(table.error().message.c_str());
    return;
  }
  call_origin origin;
  origin.remote = quenfold::web::parse("https://other.example.net/").value();
  long long worst = 0;
  for (auto _ : state) {
    const long long before = g_allocations.load(std::memory_order_relaxed);
    auto entries = table->check("plugin:opener|open_url", "main", "main", origin);
    benchmark::DoNotOptimize(entries);
    if (entries) {
      state.SkipWithError("the call was admitted");
      return;
    }
    worst = std::max(worst, g_allocations.load(std::memory_order_relaxed) - before);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["max_allocs_per_call"] = static_cast<double>(worst);
}
BENCHMARK(BM_RefusedCall);

}  // namespace

BENCHMARK_MAIN();
