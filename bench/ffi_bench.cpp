// The cost of one call across the core's C boundary, measured the way a front
// end pays it: lower the arguments into core buffers, call the export, lift
// the result, free every buffer.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>

#include "ffi_deck_extras/ffi_deck_extras.h"
#include "ffi_exports.h"
#include "ratio_report.h"

namespace {

CoreBuffer lower_text(std::string_view text) {
  CoreCallStatus st{0, {0, 0, nullptr}};
  return ffi_torvex_dj_lib_buffer_from_bytes(
      BorrowedBytes{static_cast<std::int32_t>(text.size()), reinterpret_cast<const std::uint8_t*>(text.data())}, &st);
}

std::string lift_text_and_free(CoreBuffer b) {
  std::string out(reinterpret_cast<const char*>(b.data), static_cast<std::size_t>(b.len));
  CoreCallStatus st{0, {0, 0, nullptr}};
  ffi_torvex_dj_lib_buffer_free(b, &st);
  return out;
}

// A cheap operation that answers text: the Camelot badge of a key.
void BM_BoundaryRoundTripCamelot(benchmark::State& state) {
  for (auto _ : state) {
    CoreCallStatus st{0, {0, 0, nullptr}};
    CoreBuffer result = torvex_dj_lib_fn_func_ffi_camelot_for_key(lower_text("A Minor"), &st);
    std::string answer = lift_text_and_free(result);
    benchmark::DoNotOptimize(answer);
  }
}

// The same body called directly, without the boundary.
void BM_DirectBodyCamelot(benchmark::State& state) {
  for (auto _ : state) {
    std::string answer = torvex::ffi_deck_extras::ffi_camelot_for_key("A Minor");
    benchmark::DoNotOptimize(answer);
  }
}

// The guard's failure path: a Boolean byte of 2, answered with a status-2
// message that the caller reads and frees.
void BM_BoundaryRoundTripLiftFailure(benchmark::State& state) {
  for (auto _ : state) {
    CoreCallStatus st{0, {0, 0, nullptr}};
    CoreBuffer result = torvex_dj_lib_fn_func_ffi_mcp_set_token_revealed(2, &st);
    lift_text_and_free(result);
    std::string message = lift_text_and_free(st.error);
    benchmark::DoNotOptimize(message);
  }
}

// Only the buffer traffic of a call: one argument in, one result out.
void BM_BufferPair(benchmark::State& state) {
  for (auto _ : state) {
    CoreBuffer in = lower_text("A Minor");
    std::string out = lift_text_and_free(in);
    benchmark::DoNotOptimize(out);
  }
}

}  // namespace

BENCHMARK(BM_BoundaryRoundTripCamelot);
BENCHMARK(BM_DirectBodyCamelot);
BENCHMARK(BM_BoundaryRoundTripLiftFailure);
BENCHMARK(BM_BufferPair);
TORVEX_BENCH_RATIO(BM_BoundaryRoundTripCamelot, BM_DirectBodyCamelot);
TORVEX_BENCH_RATIO(BM_BoundaryRoundTripLiftFailure, BM_BufferPair);
