// Many callers at once on one engine and one library: the executor keeps
// nothing between calls, and every answer is a value or a short error text
// of the tool's own, never an internal error.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agent_loop/agent_loop.h"
#include "audio_engine/realtime_engine.h"
#include "engine/audio_engine/engine_test_support.h"
#include "ffi_common/core_state.h"
#include "support/audio_files.h"
#include "support/click_track.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace torvex::agent_loop {
namespace {

using nlohmann::json;

struct Call {
  std::string name;
  json args;
};

// Makes 4000 calls in all, from eight threads, on one engine and one library. The answers
// themselves are not compared, since they depend on how the threads interleave; only their form is
// checked.
TEST(ManyCallers, EightThreadsOf500MixedCallsEachGetWellFormedAnswers) {
  test::TempDir dir;
  ASSERT_TRUE(ffi::initialize(dir.path().string()));
  ASSERT_TRUE(audio_engine::running_engine()) << "the engine runs on the test server";
  const auto track = dir.path() / "click.wav";
  // Written before the threads start, because the deck_load call below names this file.
  test::write_wav(track, test::click_track(120.0, 48000.0, 2.0), 1, 48000);

  // Shared by the threads and only read. It mixes loads, changes and plain reads, and the unknown
  // tool at the end must also get a proper error text.
  const std::vector<Call> calls{
      {"deck_load", {{"deck", "a"}, {"path", track.string()}, {"autoplay", false}}},
      {"deck_state", {{"deck", "a"}}},
      {"deck_play", {{"deck", "b"}}},
      {"deck_pause", {{"deck", "b"}}},
      {"deck_rate", {{"deck", "a"}, {"rate", 1.02}}},
      {"deck_loop_state", {{"deck", "a"}}},
      {"deck_hot_cues", {{"deck", "c"}}},
      {"deck_waveform", {{"deck", "a"}, {"bins", 64}}},
      {"deck_eq", {{"deck", "a"}, {"band", "low"}, {"value", 0.4}}},
      {"stem_status", {{"deck", "a"}}},
      {"mixer_state", json::object()},
      {"mixer_crossfader", {{"position", 0.3}}},
      {"mixer_deck_volume", {{"deck", "b"}, {"volume", 0.8}}},
      {"effects_state", json::object()},
      {"fx_filter", {{"cutoffHz", 800.0}}},
      {"vu_stats", json::object()},
      {"session_now", json::object()},
      {"camelot_for_key", {{"key", "A Minor"}}},
      {"library_search", {{"query", "click"}}},
      {"library_all", {{"limit", 5}}},
      {"playlist_list", json::object()},
      {"crate_list", json::object()},
      {"settings_get", {{"key", "recording.directory"}}},
      {"prep_active_job", json::object()},
      {"record_status", json::object()},
      {"clips_quantize", {{"mode", "beat"}}},
      {"no_such_tool", json::object()},
  };

  constexpr int kThreads = 8;
  constexpr int kCallsEach = 500;
  std::atomic<int> malformed{0};
  // One slot for each thread, sized in advance and not resized while they run, so the threads can
  // write their texts without a lock. The shared count has to be atomic.
  std::vector<std::string> faults(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is copied because the loop goes on changing it. The rest is captured by reference and
    // stays alive until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsEach; ++i) {
        // The step of 7 starts each thread at a different one of the 27 calls: thread 1 at 7,
        // thread 4 at 28 % 27 = 1. In 500 calls a thread goes through the whole list 18 times and
        // makes 14 more.
        const Call& call = calls[static_cast<std::size_t>(t * 7 + i) % calls.size()];
        auto answer = dispatch_tool(call.name, call.args);
        // A value must be real JSON. An error must have a text, on one line, that does not begin
        // with "internal error".
        const bool well_formed = answer ? !answer->is_discarded()
                                        : !answer.error().text.empty() &&
                                              answer.error().text.rfind("internal error", 0) != 0 &&
                                              answer.error().text.find('\n') == std::string::npos;
        if (!well_formed) {
          malformed.fetch_add(1);
          // Keeps only the thread's latest bad answer; the count above still includes the earlier
          // ones.
          faults[static_cast<std::size_t>(t)] = call.name + ": " + (answer ? answer->dump() : answer.error().text);
        }
      }
    });
  }
  // After the joins no thread writes to `faults` any more, so it can be read below.
  for (auto& thread : threads) thread.join();
  // The last deck load may still be decoding, past its answer: it ends
  // before the test does, so the process never exits with a deck half loaded.
  EXPECT_TRUE(test::wait_until([] { return test::threads_named("torvex-decode-A") == 0; }, std::chrono::seconds(60)));
  EXPECT_EQ(malformed.load(), 0);
  for (const auto& fault : faults) EXPECT_TRUE(fault.empty()) << fault;
}

}  // namespace
}  // namespace torvex::agent_loop
