// Decoding handoff payloads: a typical sign-in launch, a long ASCII argument
// list, and text that is mostly non-ASCII or invalid UTF-8.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "shell/facilities/single_instance/payload.h"

namespace {

namespace si = quenfold::shell::single_instance;

std::string typical() {
  const std::vector<std::string> args{
      "C:\\Program Files\\Quenfold\\quenfold.exe",
      "quenfold://auth/callback?state=xyz&code=" + std::string(64, 'a')};
  return si::encode_payload("C:\\Users\\someone", args);
}

std::string many_arguments() {
  std::vector<std::string> args(200, "--some-switch=value");
  return si::encode_payload("/home/someone/projects", args);
}

// Each of the 200 rounds adds 18 bytes, 3600 in all: valid two-, three- and four-byte UTF-8
// sequences, then 0xFF, which UTF-8 never uses, and the lead byte 0xC3, cut short because a bar
// follows instead of a continuation byte.
std::string non_ascii() {
  std::string s;
  for (int i = 0; i < 200; ++i)
    s += "/h\xC3\xA9llo/\xE2\x82\xAC\xF0\x9F\x98\x80\xFF\xC3|";
  return s;
}

// The caller builds the payload once before the loop, so encoding is not timed. The form must
// match how the payload was joined.
void run(benchmark::State& state, std::uint64_t form, const std::string& payload) {
  for (auto _ : state) {
    auto l = si::decode_payload(form, payload);
    // Keeps the compiler from dropping a decode whose result is otherwise unused.
    benchmark::DoNotOptimize(l);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

void BM_DecodeTypical(benchmark::State& state) {
  run(state, si::kNulSeparatedForm, typical());
}
void BM_DecodeManyArguments(benchmark::State& state) {
  run(state, si::kNulSeparatedForm, many_arguments());
}
// This payload is joined by hand with bars instead of by encode_payload, hence the other form.
void BM_DecodeNonAsciiBarForm(benchmark::State& state) {
  run(state, si::kBarSeparatedForm, non_ascii());
}

BENCHMARK(BM_DecodeTypical);
BENCHMARK(BM_DecodeManyArguments);
BENCHMARK(BM_DecodeNonAsciiBarForm);

}  // namespace

BENCHMARK_MAIN();
