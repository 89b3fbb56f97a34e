// Parsing speed of the web primitives, reported as items (URLs or queries)
// per second. Measures only; asserts nothing.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "web/form_urlencoded.h"
#include "web/url.h"

namespace {

// One case to parse. The base is held already parsed, so the timed loop pays only for parsing the
// text; an empty base means the text is parsed on its own.
struct input {
  std::string text;
  std::optional<quenfold::web::url> base;
};

// The inputs of urltestdata.json with their bases.
const std::vector<input>& wpt_inputs() {
  // Filled on the first call only, which the benchmark makes before its timed loop, so file
  // reading and JSON parsing are not measured.
  static const std::vector<input> kInputs = [] {
    std::vector<input> out;
    std::ifstream in(QUENFOLD_WEB_WPT_DIR "/urltestdata.json", std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    // With exceptions off, a missing or malformed file gives a discarded value, which is not an
    // array, and the list stays empty.
    const nlohmann::json data = nlohmann::json::parse(buffer.str(), nullptr, false);
    if (!data.is_array())
      return out;
    for (const auto& c : data) {
      if (!c.is_object())
        continue;
      input i{c.at("input").get<std::string>(), std::nullopt};
      if (c["base"].is_string()) {
        auto b = quenfold::web::parse(c["base"].get<std::string>());
        // A case whose base does not parse is dropped whole, not parsed without a base.
        if (!b)
          continue;
        i.base = *b;
      }
      out.push_back(std::move(i));
    }
    return out;
  }();
  return kInputs;
}

void parse_wpt_inputs(benchmark::State& state) {
  const auto& inputs = wpt_inputs();
  if (inputs.empty()) {
    state.SkipWithError("urltestdata.json not found");
    return;
  }
  for (auto _ : state) {
    for (const input& i : inputs) {
      auto r = quenfold::web::parse(i.text, i.base ? &*i.base : nullptr);
      benchmark::DoNotOptimize(r);
    }
  }
  // One iteration parses the whole list, so 10 iterations over 800 inputs count as 8000 URLs.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(inputs.size()));
}
BENCHMARK(parse_wpt_inputs);

void parse_typical_addresses(benchmark::State& state) {
  const char* const kInputs[] = {
      "https://www.example.com/?app=desktop",
      "https://www.example.com/api/desktop/redeem?code=abc%2Bdef",
      "quenfold://auth/callback?state=xyz&code=0123456789abcdef",
      "mailto:someone@example.com?subject=Hello%20there",
      "https://example.com/some/deeper/path/to/a/page.html#section-2",
  };
  for (auto _ : state) {
    for (const char* text : kInputs) {
      auto r = quenfold::web::parse(text);
      benchmark::DoNotOptimize(r);
    }
  }
  // The 5 is the length of kInputs and must change with it.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 5);
}
BENCHMARK(parse_typical_addresses);

void parse_form_query(benchmark::State& state) {
  // Covers a plus sign, percent escapes, an empty piece between two ampersands and a name without
  // a value.
  const std::string query = "state=xyz&code=ab+cd%2Fef%C3%A9&&lang=en&flag";
  for (auto _ : state) {
    auto pairs = quenfold::web::parse_form_urlencoded(query);
    benchmark::DoNotOptimize(pairs);
  }
  // An item here is the whole query, not one pair.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(parse_form_query);

}  // namespace

BENCHMARK_MAIN();
