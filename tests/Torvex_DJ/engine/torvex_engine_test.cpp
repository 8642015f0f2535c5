// The engine facade against a fake core export table: where each command
// runs, tempo coalescing, the control queue's order, clipLoad's completion,
// the log line, the refusal of arguments the core cannot take, and the
// readers' fixed results.

#include "engine/torvex_engine.h"
#include "engine/detail/envelopes.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bindings/core_call.h"
#include "support/fake_core.h"

namespace torvex::facade {
namespace {

using bindings::BoundaryError;
using bindings::FfiError;
using bindings::FfiErrorCase;
using namespace std::chrono_literals;

// The bound on how long a wait may last. A wait ends as soon as its condition holds, so a passing
// test doesn't pay for it; only a lost call or a stuck worker uses the full time and then shows up
// as a failed expectation instead of a hung run.
constexpr auto kWait = 20s;

// ---------------------------------------------------------------------------
// What the fake operations saw and what they answer (process-wide: the fake
// exports are plain functions).

struct Seen {
  std::string call;  // "rate a 1.01"
  // Taken from inside the fake, so it names the thread that really made the core call. Tests
  // compare it with their own id to tell caller-thread commands from queued ones.
  std::thread::id thread;
};

// Guards g_seen, g_failures, g_answers and g_vu. It isn't recursive, so see(), failed() and
// answer() each lock and release it for themselves, and a fake must not call them while holding
// it.
std::mutex g_mutex;
std::condition_variable g_changed;
// Calls in the order in which they entered the fakes. A call is recorded before it waits at a gate
// or fails, so an entry means the call has started, not that it has returned.
std::vector<Seen> g_seen;
// Variant 0 stands for a panic, other numbers for an encoded FfiError: 3 arrives as
// InvalidArgument, 4 as EngineUnavailable, 6 as AudioError. An entry stays in force for later
// calls of the same op until it is replaced or resetFake() runs.
std::map<std::string, std::pair<int, std::string>> g_failures;  // op -> (wire variant, message)
std::map<std::string, std::string> g_answers;                   // op -> answer text
std::vector<std::uint8_t> g_vu;                                 // encoded meter list

// The default stream format keeps six significant digits and drops trailing zeros, so 1.01 prints
// as "1.01", 2.0 as "2" and 200 as "200". Expected call texts in the tests have to be written in
// that form.
std::string number(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// Records the call under the lock and wakes the waiters after releasing it, so that a woken thread
// can take g_mutex at once. The fakes call this first, which lets a test wait until a call is
// inside the core and still held there.
void see(std::string call) {
  {
    std::lock_guard lock(g_mutex);
    g_seen.push_back({std::move(call), std::this_thread::get_id()});
  }
  g_changed.notify_all();
}

std::vector<std::string> seenCalls() {
  std::lock_guard lock(g_mutex);
  std::vector<std::string> calls;
  for (const Seen& s : g_seen) calls.push_back(s.call);
  return calls;
}

std::vector<Seen> seen() {
  std::lock_guard lock(g_mutex);
  return g_seen;
}

// Waits until the condition accepts the calls so far, and gives false after kWait. The condition
// runs with g_mutex held and works on a copy of the texts, so it must look only at its argument:
// calling seenCalls() from it would lock the mutex twice.
bool waitForCalls(const std::function<bool(const std::vector<std::string>&)>& condition) {
  std::unique_lock lock(g_mutex);
  return g_changed.wait_for(lock, kWait, [&] {
    std::vector<std::string> calls;
    for (const Seen& s : g_seen) calls.push_back(s.call);
    return condition(calls);
  });
}

// Satisfied by n calls or more. A test that must rule out extra calls has to let the workers or
// the queue finish first and then compare the full list.
bool waitForCount(std::size_t n) {
  return waitForCalls([n](const std::vector<std::string>& calls) { return calls.size() >= n; });
}

// True when the operation was told to fail; the status is then set.
bool failed(const std::string& op, CoreCallStatus* status) {
  std::pair<int, std::string> failure;
  {
    // The failure is copied out and the lock released before the status is built, so encoding the
    // error doesn't happen under g_mutex.
    std::lock_guard lock(g_mutex);
    const auto it = g_failures.find(op);
    if (it == g_failures.end()) return false;
    failure = it->second;
  }
  // The two failure forms travel differently: a panic is status 2 with plain text, an error is
  // status 1 with an encoded variant and message. failWith("pause", 0, "x") therefore surfaces as
  // a corePanic boundary error, failWith("eq", 3, "x") as InvalidArgument.
  if (failure.first == 0) {
    test::fake_fail(status, 2, std::string_view(failure.second));  // a panic with that message
  } else {
    test::fake_fail(status, 1, test::encoded_ffi_error(failure.first, failure.second));
  }
  return true;
}

// A configured failure outranks a configured answer. Once failWith() has been called for an op, a
// later answerWith() for it has no effect in that test, which is why tests set up answers first
// and failures last.
CoreBuffer answer(const std::string& op, CoreCallStatus* status) {
  if (failed(op, status)) return CoreBuffer{0, 0, nullptr};
  std::string text;
  {
    std::lock_guard lock(g_mutex);
    // An op without a configured answer gets an empty text here, because operator[] inserts one.
    // Readers then see text that isn't JSON.
    text = g_answers[op];
  }
  return test::fake_buffer(std::string_view(text));
}

// Sticky rather than one-shot: the op fails on each later call. For rates the key includes the
// value, as in "rate 0.5", so that one rate can fail and the next succeed.
void failWith(const std::string& op, int variant, const std::string& message) {
  std::lock_guard lock(g_mutex);
  g_failures[op] = {variant, message};
}

void answerWith(const std::string& op, const std::string& text) {
  std::lock_guard lock(g_mutex);
  g_answers[op] = text;
}

// A gate a fake operation waits at while it is closed.
class Gate {
 public:
  // Holds only calls that reach pass() afterwards. A test closes the gate before it sends the
  // command it wants to catch.
  void close() {
    std::lock_guard lock(m_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Returns at once while the gate is open. When it stays closed for kWait the test is marked
  // failed, but the call still goes on, so the worker or queue thread can end and be joined.
  void pass() {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, kWait, [&] { return open_; })) ADD_FAILURE() << "a gate stayed closed";
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = true;
};

// One gate per deck, a to d, so that a test can hold deck a's rate call while deck b's passes.
Gate g_rateGate[4];
Gate g_loadGate;

// Maps the deck letter to its gate: "c" gives 'c' - 'a' = 2. The mask keeps the index within 0 to
// 3 whatever letter arrives, and an empty text falls back to gate 0.
Gate& rateGate(const std::string& deck) { return g_rateGate[deck.empty() ? 0 : (deck[0] - 'a') & 3]; }

// Takes the text out of a buffer argument. The fakes do this once for each buffer they are handed,
// since TearDown() expects no live buffers at the end of a test.
std::string text(CoreBuffer b) { return test::fake_take_text(b); }
std::string flag(std::int8_t v) { return v ? "true" : "false"; }

// Builds the list as the meter reader expects it: a 32-bit count, then the bits of each float, all
// with the high byte first. One value 1.0f becomes 00 00 00 01 3f 80 00 00, so n values take 4 +
// 4n bytes.
std::vector<std::uint8_t> encodedFloats(const std::vector<float>& values) {
  std::vector<std::uint8_t> out;
  auto put32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  put32(static_cast<std::uint32_t>(values.size()));
  for (float f : values) {
    std::uint32_t bits = 0;
    // Copies the bits rather than converting the value: a cast would turn 0.4f into 0, and reading
    // the float through an integer pointer is undefined behaviour.
    std::memcpy(&bits, &f, 4);
    put32(bits);
  }
  return out;
}

// Clears the records and the configured results, but not the gates. Those are opened again by
// TearDown(), so each test starts with them open.
void resetFake() {
  std::lock_guard lock(g_mutex);
  g_seen.clear();
  g_failures.clear();
  g_answers.clear();
  g_vu.clear();
}

// Fills the fake export table. The entries are plain function pointers, so the lambdas can't
// capture anything and work through the globals above. The common pattern is to record the call,
// then let failed() set the status or answer() return a text; void operations can ignore what
// failed() returns, as the status is already set.
void installFakeOperations() {
  bindings::CoreExports& fake = test::install_fake_core();
  auto& f = fake.fn;
  f.ffi_initialize = [](CoreBuffer dir, CoreCallStatus* s) {
    see("initialize " + text(dir));
    failed("initialize", s);
  };
  f.ffi_engine_start = [](CoreCallStatus* s) {
    see("engine_start");
    failed("engine_start", s);
  };
  f.ffi_deck_load = [](CoreBuffer deck, CoreBuffer path, std::int8_t autoplay, CoreCallStatus* s) {
    const std::string d = text(deck), p = text(path);
    see("load " + d + " " + p + " " + flag(autoplay));
    // Placed after the record and before the failure check. waitForCount(1) can thus see a load
    // that is still running, and a held load reports its outcome only once the gate opens.
    g_loadGate.pass();
    failed("load", s);
  };
  f.ffi_deck_keylock = [](CoreBuffer deck, std::int8_t on, CoreCallStatus* s) {
    see("keylock " + text(deck) + " " + flag(on));
    failed("keylock", s);
  };
  f.ffi_deck_rate = [](CoreBuffer deck, double rate, CoreCallStatus* s) {
    const std::string d = text(deck);
    see("rate " + d + " " + number(rate));
    rateGate(d).pass();
    // Looked up by value, not by deck: failWith("rate 0.5", ...) hits any deck that sends 0.5 and
    // leaves 1.2 alone.
    failed("rate " + number(rate), s);
  };
  f.ffi_clip_load = [](std::uint8_t slot, CoreBuffer path, CoreCallStatus* s) {
    see("clip_load " + std::to_string(slot) + " " + text(path));
    return answer("clip_load", s);
  };
  f.ffi_clip_clear = [](std::uint8_t slot, CoreCallStatus* s) {
    see("clip_clear " + std::to_string(slot));
    failed("clip_clear", s);
  };
  f.ffi_clip_set_volume = [](std::uint8_t slot, float v, CoreCallStatus* s) {
    see("clip_volume " + std::to_string(slot) + " " + number(v));
    failed("clip_volume", s);
  };
  f.ffi_clip_set_pitch = [](std::uint8_t slot, float v, CoreCallStatus* s) {
    see("clip_pitch " + std::to_string(slot) + " " + number(v));
    failed("clip_pitch", s);
  };
  f.ffi_clip_set_mode = [](std::uint8_t slot, CoreBuffer mode, CoreCallStatus* s) {
    see("clip_mode " + std::to_string(slot) + " " + text(mode));
    failed("clip_mode", s);
  };
  f.ffi_clip_set_name = [](std::uint8_t slot, CoreBuffer name, CoreCallStatus* s) {
    see("clip_name " + std::to_string(slot) + " [" + text(name) + "]");
    failed("clip_name", s);
  };
  f.ffi_clip_set_color = [](std::uint8_t slot, std::uint8_t color, CoreCallStatus* s) {
    see("clip_color " + std::to_string(slot) + " " + std::to_string(color));
    failed("clip_color", s);
  };
  f.ffi_clips_set_quantize = [](CoreBuffer mode, CoreCallStatus* s) {
    see("clips_quantize " + text(mode));
    failed("clips_quantize", s);
  };
  f.ffi_clips_set_bus_gain = [](float v, CoreCallStatus* s) {
    see("clips_bus_gain " + number(v));
    failed("clips_bus_gain", s);
  };
  f.ffi_deck_play = [](CoreBuffer deck, CoreCallStatus* s) {
    see("play " + text(deck));
    failed("play", s);
  };
  f.ffi_deck_pause = [](CoreBuffer deck, CoreCallStatus* s) {
    see("pause " + text(deck));
    failed("pause", s);
  };
  f.ffi_deck_seek = [](CoreBuffer deck, double v, CoreCallStatus* s) {
    see("seek " + text(deck) + " " + number(v));
    failed("seek", s);
  };
  f.ffi_deck_sync = [](CoreBuffer deck, std::int8_t on, CoreCallStatus* s) {
    see("sync " + text(deck) + " " + flag(on));
    failed("sync", s);
  };
  f.ffi_deck_loop = [](CoreBuffer deck, std::uint32_t beats, std::int8_t on, CoreCallStatus* s) {
    see("loop " + text(deck) + " " + std::to_string(beats) + " " + flag(on));
    failed("loop", s);
  };
  f.ffi_deck_hot_cue = [](CoreBuffer deck, std::uint8_t slot, CoreBuffer action, CoreCallStatus* s) {
    const std::string d = text(deck);
    see("hot_cue " + d + " " + std::to_string(slot) + " " + text(action));
    return answer("hot_cue", s);
  };
  f.ffi_mixer_deck_volume = [](CoreBuffer deck, double v, CoreCallStatus* s) {
    see("vol " + text(deck) + " " + number(v));
    failed("vol", s);
  };
  f.ffi_mixer_deck_trim = [](CoreBuffer deck, double v, CoreCallStatus* s) {
    see("trim " + text(deck) + " " + number(v));
    failed("trim", s);
  };
  f.ffi_deck_eq = [](CoreBuffer deck, CoreBuffer band, double v, CoreCallStatus* s) {
    const std::string d = text(deck);
    see("eq " + d + " " + text(band) + " " + number(v));
    failed("eq", s);
  };
  f.ffi_deck_eq_kill = [](CoreBuffer deck, CoreBuffer band, std::int8_t on, CoreCallStatus* s) {
    const std::string d = text(deck);
    see("eq_kill " + d + " " + text(band) + " " + flag(on));
    failed("eq_kill", s);
  };
  f.ffi_deck_stem_level = [](CoreBuffer deck, CoreBuffer stem, double v, CoreCallStatus* s) {
    const std::string d = text(deck);
    see("stem_level " + d + " " + text(stem) + " " + number(v));
    failed("stem_level", s);
  };
  f.ffi_deck_stem_kill = [](CoreBuffer deck, CoreBuffer stem, std::int8_t on, CoreCallStatus* s) {
    const std::string d = text(deck);
    see("stem_kill " + d + " " + text(stem) + " " + flag(on));
    failed("stem_kill", s);
  };
  f.ffi_deck_stems_enabled = [](CoreBuffer deck, std::int8_t on, CoreCallStatus* s) {
    see("stems_enabled " + text(deck) + " " + flag(on));
    failed("stems_enabled", s);
  };
  f.ffi_mixer_headphone_cue = [](CoreBuffer deck, std::int8_t on, CoreCallStatus* s) {
    see("hp_cue " + text(deck) + " " + flag(on));
    failed("hp_cue", s);
  };
  f.ffi_mixer_crossfader = [](double v, CoreCallStatus* s) {
    see("xfader " + number(v));
    failed("xfader", s);
  };
  f.ffi_mixer_crossfader_curve = [](CoreBuffer c, CoreCallStatus* s) {
    see("curve " + text(c));
    failed("curve", s);
  };
  f.ffi_mixer_master_volume = [](double v, CoreCallStatus* s) {
    see("master " + number(v));
    failed("master", s);
  };
  f.ffi_mixer_cue_mix = [](double v, CoreCallStatus* s) {
    see("cue_mix " + number(v));
    failed("cue_mix", s);
  };
  f.ffi_effects_reset = [](CoreCallStatus* s) {
    see("effects_reset");
    failed("effects_reset", s);
  };
  f.ffi_clip_launch = [](std::uint8_t slot, CoreBuffer velocity, CoreCallStatus* s) {
    const std::vector<std::uint8_t> v = test::fake_take_bytes(velocity);
    // Decodes an optional byte: a leading 1 is followed by the value, a lone 0 means absent. The
    // bytes {1, 127} show as "127" and {0} as "none"; anything else shows as "?", which matches no
    // expected call and so fails the test.
    std::string shown = v.size() == 2 && v[0] == 1 ? std::to_string(v[1]) : v.size() == 1 && v[0] == 0 ? "none" : "?";
    see("clip_launch " + std::to_string(slot) + " " + shown);
    failed("clip_launch", s);
  };
  f.ffi_platter_touch = [](CoreBuffer deck, std::int8_t touched, double rate, CoreCallStatus* s) {
    see("platter_touch " + text(deck) + " " + flag(touched) + " " + number(rate));
    failed("platter_touch", s);
  };
  f.ffi_platter_settings = [](CoreBuffer deck, CoreBuffer feel, std::int8_t noise, CoreCallStatus* s) {
    const std::string d = text(deck);
    see("platter_settings " + d + " " + text(feel) + " " + flag(noise));
    failed("platter_settings", s);
  };

  // Readers.
  f.ffi_output_devices = [](CoreCallStatus* s) {
    see("output_devices");
    return answer("output_devices", s);
  };
  f.ffi_session_snapshot = [](CoreCallStatus* s) {
    see("session_snapshot");
    return answer("session_snapshot", s);
  };
  f.ffi_clips_state = [](CoreCallStatus* s) {
    see("clips_state");
    return answer("clips_state", s);
  };
  f.ffi_wakeword_state = [](CoreCallStatus* s) {
    see("wakeword_state");
    return answer("wakeword_state", s);
  };
  f.ffi_vu = [](CoreCallStatus*) {
    see("vu");
    // Locked only after see() has returned, because see() takes the same mutex. It covers the copy
    // of g_vu into the buffer, as tests replace the list between reads.
    std::lock_guard lock(g_mutex);
    return test::fake_buffer(std::span<const std::uint8_t>(g_vu));
  };
  f.ffi_master_limiter_gain_reduction_db = [](CoreCallStatus*) {
    see("limiter");
    // A value that a float holds exactly, so the test can compare with == after it has crossed the
    // boundary.
    return -3.5f;
  };
  f.ffi_deck_hot_cues = [](CoreBuffer deck, CoreCallStatus* s) {
    see("hot_cues " + text(deck));
    return answer("hot_cues", s);
  };
  f.ffi_deck_waveform = [](CoreBuffer deck, std::uint32_t bins, CoreCallStatus* s) {
    see("waveform " + text(deck) + " " + std::to_string(bins));
    return answer("waveform", s);
  };
  f.ffi_library_track_by_path = [](CoreBuffer path, CoreCallStatus* s) {
    see("track_by_path " + text(path));
    return answer("track_by_path", s);
  };
  f.ffi_analyze_path = [](CoreBuffer path, CoreCallStatus* s) {
    see("analyze " + text(path));
    return answer("analyze", s);
  };
  f.ffi_camelot_for_key = [](CoreBuffer key, CoreCallStatus* s) {
    see("camelot " + text(key));
    return answer("camelot", s);
  };
  f.ffi_library_ensure_path = [](CoreBuffer path, CoreCallStatus* s) {
    see("ensure " + text(path));
    return answer("ensure", s);
  };
  f.ffi_deck_bpm_scale = [](CoreBuffer deck, double factor, CoreCallStatus* s) {
    see("bpm_scale " + text(deck) + " " + number(factor));
    return answer("bpm_scale", s);
  };
}

// Rate workers as threads the test joins.
class Workers {
 public:
  // Each task gets a thread of its own, so two workers can be inside the core together. The
  // returned function keeps a pointer to this object, which must therefore outlive any engine that
  // was given it.
  Executor executor() {
    return [this](std::function<void()> task) {
      // Counts requests for a worker, not rates sent. Tests read it to show that a value was
      // picked up by a running worker rather than by a new one.
      submitted_.fetch_add(1);
      std::lock_guard lock(m_);
      threads_.emplace_back(std::move(task));
    };
  }
  int submitted() const { return submitted_.load(); }
  // Joins in rounds, because a worker may hand over a further task while it is being joined. Each
  // round swaps the list out under the lock and joins without it, so executor() isn't blocked
  // meanwhile; a round that finds the list empty ends the loop.
  void joinAll() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(m_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (std::thread& t : threads) t.join();
    }
  }

 private:
  std::mutex m_;
  // Must be empty before this object goes, since destroying a joinable std::thread ends the
  // process. Hence joinAll() in TearDown() and at the end of tests with their own Workers.
  std::vector<std::thread> threads_;
  std::atomic<int> submitted_{0};
};

// Gives each test a fresh engine wired to a real serial queue, joinable rate workers and a log
// that collects lines in memory. Core calls land in the fakes, so a test drives the engine and
// then compares seenCalls() and lines().
class EngineFacade : public ::testing::Test {
 protected:
  void SetUp() override {
    resetFake();
    installFakeOperations();
    queue_ = std::make_unique<SerialQueue>("test.engine-control", "test-control");
    Environment env;
    // Captures the raw queue pointer, so the engine must not be sent a queued command once
    // TearDown() has reset queue_.
    env.controlQueue = [q = queue_.get()](std::function<void()> task) { q->submit(std::move(task)); };
    env.concurrent = workers_.executor();
    env.log = [this](const std::string& line) {
      // Lines come from the test thread, the control queue and the rate workers, so both writing
      // and reading go through logMutex_.
      std::lock_guard lock(logMutex_);
      lines_.push_back(line);
    };
    engine_ = std::make_unique<TorvexEngine>(std::move(env));
  }

  // The order matters. Gates open first, or joinAll() and the queue would wait on a held call.
  // Workers and queue finish while the engine still exists, because their tasks may use it. Left
  // to member destruction, engine_ would go first, as it is declared last.
  void TearDown() override {
    for (Gate& g : g_rateGate) g.open();
    g_loadGate.open();
    workers_.joinAll();
    queue_.reset();  // runs what is left, then joins
    engine_.reset();
    // Checked last, when no worker or queued task is left that could still hold a buffer in the
    // middle of a call.
    EXPECT_EQ(test::fake_live_buffers(), 0u) << "every buffer crossing is released";
  }

  // Waits until everything submitted to the control queue so far has run.
  void drainQueue() {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // The queue runs tasks in submission order, so when this marker runs, the earlier ones have
    // finished.
    queue_->submit([&] {
      // Notifying while holding the lock matters here: m and cv live on the waiting thread's
      // stack, and the waiter can't return and destroy them until this task has let go of the
      // mutex.
      std::lock_guard lock(m);
      done = true;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return done; }));
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(logMutex_);
    return lines_;
  }

  TorvexEngine& engine() { return *engine_; }

  Workers workers_;
  std::unique_ptr<SerialQueue> queue_;
  std::mutex logMutex_;
  std::vector<std::string> lines_;
  std::unique_ptr<TorvexEngine> engine_;
};

// ---------------------------------------------------------------------------
// Small values

TEST(EngineFacadeValues, DecksAreTheFourLettersInOrderAndActionsTheirCoreTexts) {
  // Joining the letters checks order, spelling and number of decks at once: a missing, extra or
  // swapped deck changes "abcd".
  std::string letters;
  for (Deck d : kAllDecks) letters += letter(d);
  EXPECT_EQ(letters, "abcd");
  EXPECT_EQ(actionText(TorvexEngine::HotCueAction::set), "set");
  EXPECT_EQ(actionText(TorvexEngine::HotCueAction::jump), "jump");
  EXPECT_EQ(actionText(TorvexEngine::HotCueAction::clear), "clear");
}

TEST(EngineFacadeValues, ClipReadbackErrorIsOneValueWithItsDomainCodeAndDescription) {
  const ClipReadbackError& e = TorvexEngine::clipReadbackError();
  // Compares addresses, not values: repeated calls must give the same object, not equal copies.
  EXPECT_EQ(&e, &TorvexEngine::clipReadbackError());
  EXPECT_EQ(e.domain(), "TorvexEngine");
  EXPECT_EQ(e.code(), 1);
  EXPECT_EQ(e.localizedDescription(), "loaded, but slot readback failed");
  EXPECT_STREQ(e.what(), "loaded, but slot readback failed");
}

TEST(EngineFacadeValues, SharedIsOneInstanceWhateverThreadAsksFirst) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector doesn't move and each thread writes its own
  // element without a lock. The joins below make the results visible to this thread.
  std::vector<TorvexEngine*> seenBy(8, nullptr);
  for (std::size_t i = 0; i < seenBy.size(); ++i) {
    threads.emplace_back([&, i] { seenBy[i] = &TorvexEngine::shared(); });
  }
  for (std::thread& t : threads) t.join();
  for (TorvexEngine* e : seenBy) EXPECT_EQ(e, seenBy[0]);
}

TEST(EngineFacadeValues, ControlQueueIsLabelledWithTheAppIdAndItsThreadNamedShort) {
  EXPECT_EQ(TorvexEngine::kControlQueueLabel, "app.torvex.dj.engine-control");
  SerialQueue queue(TorvexEngine::kControlQueueLabel, "engine-control");
  EXPECT_EQ(queue.label(), "app.torvex.dj.engine-control");
  std::mutex m;
  std::condition_variable cv;
  std::string name;
  queue.submit([&] {
    // Linux limits a thread name to 16 bytes with its terminating zero. "engine-control" needs 15
    // and fits, while the 28-character queue label would not, which is why the queue takes a
    // separate short name.
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    std::lock_guard lock(m);
    name = buffer;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  // An empty name counts as not yet reported, so a thread left without a name would fail here
  // after the wait.
  ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return !name.empty(); }));
  EXPECT_EQ(name, "engine-control");
}

// Has no expectation of its own: the test passes when the call returns normally.
TEST(EngineFacadeValues, DefaultLogSinkTakesPercentSignsAsPlainText) {
  // A format template with %n and %s and no arguments would crash or write
  // garbage; the sink passes the line as an argument.
  TorvexEngine::defaultEnvironment().log("[TorvexEngine] eq: InvalidArgument(message: \"100% %s %n %x\")");
}

// ---------------------------------------------------------------------------
// Tempo coalescing

TEST_F(EngineFacade, RatesArrivingWhileOneIsInFlightCoalesceToTheNewest) {
  // Holds the first rate inside the core, so the later ones arrive while a worker is busy. Traced:
  // 1.01 is in flight, 1.02 and 1.03 are each replaced in turn, and when the gate opens the worker
  // finds only 1.04.
  g_rateGate[0].close();
  engine().setRate(Deck::a, 1.01);
  // Needed before the next rates are sent. Without it the worker might not have read 1.01 yet and
  // could pick up a newer value first, so the expected list would depend on timing.
  ASSERT_TRUE(waitForCount(1));
  engine().setRate(Deck::a, 1.02);
  engine().setRate(Deck::a, 1.03);
  engine().setRate(Deck::a, 1.04);
  EXPECT_EQ(workers_.submitted(), 1) << "the running worker picks the values up";
  g_rateGate[0].open();
  ASSERT_TRUE(waitForCount(2));
  // Joining, rather than just counting calls, shows that the worker has ended with no third call,
  // and that the next rate meets an idle deck.
  workers_.joinAll();
  EXPECT_EQ(seenCalls(), (std::vector<std::string>{"rate a 1.01", "rate a 1.04"}));

  // With no worker running, this rate has to start a new one, so the submitted count goes from 1
  // to 2.
  engine().setRate(Deck::a, 1.05);
  ASSERT_TRUE(waitForCount(3));
  workers_.joinAll();
  EXPECT_EQ(seenCalls(), (std::vector<std::string>{"rate a 1.01", "rate a 1.04", "rate a 1.05"}));
  EXPECT_EQ(workers_.submitted(), 2);
  EXPECT_TRUE(lines().empty());
}

TEST_F(EngineFacade, RateWorkersOfTwoDecksRunAtTheSameTime) {
  g_rateGate[0].close();
  g_rateGate[1].close();
  engine().setRate(Deck::a, 1.1);
  engine().setRate(Deck::b, 0.9);
  // Both calls are in the fake at once: neither worker waits for the other.
  ASSERT_TRUE(waitForCalls([](const std::vector<std::string>& calls) {
    return std::find(calls.begin(), calls.end(), "rate a 1.1") != calls.end() &&
           std::find(calls.begin(), calls.end(), "rate b 0.9") != calls.end();
  }));
  EXPECT_EQ(workers_.submitted(), 2);
  g_rateGate[0].open();
  g_rateGate[1].open();
  workers_.joinAll();
  EXPECT_EQ(seenCalls().size(), 2u);
}

TEST_F(EngineFacade, AFailingRateIsLoggedAndTheWorkerGoesOnWithTheNewerValue) {
  // Only the value 0.5 fails. Gate 2, closed below, is deck c's, so 1.2 is already waiting when
  // the failure comes back.
  failWith("rate 0.5", 6, "Realtime engine not initialized");
  g_rateGate[2].close();
  engine().setRate(Deck::c, 0.5);
  ASSERT_TRUE(waitForCount(1));
  engine().setRate(Deck::c, 1.2);
  g_rateGate[2].open();
  ASSERT_TRUE(waitForCount(2));
  workers_.joinAll();
  EXPECT_EQ(seenCalls(), (std::vector<std::string>{"rate c 0.5", "rate c 1.2"}));
  EXPECT_EQ(lines(),
            std::vector<std::string>{R"([TorvexEngine] rate: AudioError(message: "Realtime engine not initialized"))"});
  // Still one worker: the failure was logged and the same worker went on to 1.2, instead of ending
  // and needing a replacement.
  EXPECT_EQ(workers_.submitted(), 1);
}

TEST_F(EngineFacade, ManyRatesFromManyThreadsEndWithTheLastValueOfEachDeck) {
  // Each thread owns one deck and sends an increasing series; whatever is
  // coalesced, the values a deck receives only grow and the last one is sent.
  std::vector<std::thread> senders;
  for (std::size_t d = 0; d < 4; ++d) {
    senders.emplace_back([&, d] {
      for (int i = 1; i <= 200; ++i) engine().setRate(kAllDecks[d], i);
    });
  }
  for (std::thread& t : senders) t.join();
  // Waits for the final value of each deck, not for a number of calls, because how many of the 800
  // rates are coalesced depends on timing.
  ASSERT_TRUE(waitForCalls([](const std::vector<std::string>& calls) {
    int finished = 0;
    for (const char* last : {"rate a 200", "rate b 200", "rate c 200", "rate d 200"}) {
      finished += std::find(calls.begin(), calls.end(), last) != calls.end();
    }
    return finished == 4;
  }));
  workers_.joinAll();
  std::map<char, int> lastSent;
  for (const std::string& call : seenCalls()) {
    // In "rate b 137" the deck letter is at index 5 and the number starts at index 7.
    const char deck = call[5];
    const int value = std::stoi(call.substr(7));
    // A deck's first lookup creates 0, so its first value, at least 1, passes. The comparison is
    // strict, so a value sent twice fails as well as one that goes backwards.
    EXPECT_GT(value, lastSent[deck]) << "deck " << deck << " got an older value after a newer one";
    lastSent[deck] = value;
  }
  EXPECT_EQ(lastSent.size(), 4u);
}

TEST_F(EngineFacade, ARateWorkerThatCannotStartLeavesTheDeckFreeForTheNextRate) {
  // This test needs an executor that fails, so it builds its own engine. The objects its callbacks
  // refer to are declared before the engine and so outlive it.
  Workers workers;
  int attempts = 0;
  std::vector<std::string> logged;
  Environment env;
  env.controlQueue = [](std::function<void()> task) { task(); };
  env.concurrent = [&](std::function<void()> task) {
    // Only the first request throws; the increment happens either way, so the second one gets a
    // real thread.
    if (attempts++ == 0) throw std::runtime_error("no thread left");
    workers.executor()(std::move(task));
  };
  env.log = [&](const std::string& line) { logged.push_back(line); };
  {
    TorvexEngine e(std::move(env));
    e.setRate(Deck::a, 1.1);
    // The executor's exception doesn't reach the caller of setRate() but becomes one log line. It
    // is logged on this thread, so the plain vector needs no lock.
    EXPECT_EQ(logged, std::vector<std::string>{"[TorvexEngine] rate: no thread left"});
    // The real check: if the deck were still marked as having a worker after the failed start, 1.2
    // would only be stored for a worker that doesn't exist, and the wait below would time out.
    e.setRate(Deck::a, 1.2);
    ASSERT_TRUE(waitForCount(1));
    // Joined inside the block, since the worker may still be running engine code and the engine
    // ends with this scope.
    workers.joinAll();
  }
  EXPECT_EQ(seenCalls(), std::vector<std::string>{"rate a 1.2"});
  EXPECT_EQ(attempts, 2);
}

// ---------------------------------------------------------------------------
// Queued commands

TEST_F(EngineFacade, QueuedCommandsRunOneAtATimeInSubmissionOrderOffTheCallersThread) {
  // Keeps the queue's thread busy in the core, so the commands below pile up behind the load and
  // any overtaking would be visible.
  g_loadGate.close();
  engine().load(Deck::a, "/m/one.wav", true);
  ASSERT_TRUE(waitForCount(1));
  // The load is held in the core; the caller goes on and queues more.
  engine().setKeylock(Deck::b, true);
  engine().clipClear(3);
  // The fake receives this as a float. Values such as 0.5, -1.5 and 0.25 are exact in both types,
  // so their printed form survives the narrowing.
  engine().clipSetVolume(2, 0.5);
  engine().clipSetPitch(2, -1.5);
  engine().clipSetMode(2, "hold");
  // An absent name reaches the core as an empty text. The fake prints names in brackets so that
  // this shows as "[]".
  engine().clipSetName(2, std::nullopt);
  engine().clipSetName(4, std::string("Horn"));
  engine().clipSetColor(2, 5);
  engine().clipsSetQuantize("bar");
  engine().clipsSetBusGain(0.25);
  engine().load(Deck::d, "/m/two 100%.wav", false);
  EXPECT_EQ(seenCalls().size(), 1u) << "nothing overtakes the running load";
  g_loadGate.open();
  drainQueue();
  EXPECT_EQ(seenCalls(),
            (std::vector<std::string>{"load a /m/one.wav true", "keylock b true", "clip_clear 3", "clip_volume 2 0.5",
                                      "clip_pitch 2 -1.5", "clip_mode 2 hold", "clip_name 2 []", "clip_name 4 [Horn]",
                                      "clip_color 2 5", "clips_quantize bar", "clips_bus_gain 0.25",
                                      "load d /m/two 100%.wav false"}));
  for (const Seen& s : seen()) EXPECT_NE(s.thread, std::this_thread::get_id()) << s.call;
  EXPECT_TRUE(lines().empty());
}

TEST_F(EngineFacade, EveryCommandLogsItsFailureUnderItsLabel) {
  // op is the key the fake uses for failures, call the text it should record, and label the name
  // in the log line. They are kept apart because they differ, as in clip_volume and clipVolume, or
  // platter_touch and "platter touch".
  struct Case {
    const char* op;
    std::function<void(TorvexEngine&)> send;
    const char* call;
    const char* label;
  };
  // Several arguments are deliberately unusual, such as a deck volume of 1.5, a bus gain of -1,
  // clip slot 16 and the name " x ". They must arrive unclamped and untrimmed, because judging
  // them is left to the core.
  const std::vector<Case> cases = {
      {"load", [](TorvexEngine& e) { e.load(Deck::c, "/x.wav", false); }, "load c /x.wav false", "load"},
      {"keylock", [](TorvexEngine& e) { e.setKeylock(Deck::a, false); }, "keylock a false", "keylock"},
      {"clip_clear", [](TorvexEngine& e) { e.clipClear(0); }, "clip_clear 0", "clipClear"},
      {"clip_volume", [](TorvexEngine& e) { e.clipSetVolume(1, 2.0); }, "clip_volume 1 2", "clipVolume"},
      {"clip_pitch", [](TorvexEngine& e) { e.clipSetPitch(1, 30.0); }, "clip_pitch 1 30", "clipPitch"},
      {"clip_mode", [](TorvexEngine& e) { e.clipSetMode(1, "loop"); }, "clip_mode 1 loop", "clipMode"},
      {"clip_name", [](TorvexEngine& e) { e.clipSetName(16, std::string(" x ")); }, "clip_name 16 [ x ]", "clipName"},
      {"clip_color", [](TorvexEngine& e) { e.clipSetColor(1, 9); }, "clip_color 1 9", "clipColor"},
      {"clips_quantize", [](TorvexEngine& e) { e.clipsSetQuantize("BEAT"); }, "clips_quantize BEAT", "clipsQuantize"},
      {"clips_bus_gain", [](TorvexEngine& e) { e.clipsSetBusGain(-1.0); }, "clips_bus_gain -1", "clipsBusGain"},
      {"play", [](TorvexEngine& e) { e.play(Deck::b); }, "play b", "play"},
      {"pause", [](TorvexEngine& e) { e.pause(Deck::c); }, "pause c", "pause"},
      {"seek", [](TorvexEngine& e) { e.seek(Deck::d, 12.5); }, "seek d 12.5", "seek"},
      {"sync", [](TorvexEngine& e) { e.setSync(Deck::a, true); }, "sync a true", "sync"},
      {"loop", [](TorvexEngine& e) { e.setLoop(Deck::a, 3, true); }, "loop a 3 true", "loop"},
      {"hot_cue", [](TorvexEngine& e) { e.hotCue(Deck::b, 2, TorvexEngine::HotCueAction::jump); }, "hot_cue b 2 jump",
       "hotCue"},
      {"vol", [](TorvexEngine& e) { e.setDeckVolume(Deck::a, 1.5); }, "vol a 1.5", "vol"},
      {"trim", [](TorvexEngine& e) { e.setDeckTrim(Deck::b, -20.0); }, "trim b -20", "trim"},
      {"eq", [](TorvexEngine& e) { e.setEq(Deck::a, "bass", 0.7); }, "eq a bass 0.7", "eq"},
      {"eq_kill", [](TorvexEngine& e) { e.setEqKill(Deck::a, "low", true); }, "eq_kill a low true", "eqKill"},
      {"stem_level", [](TorvexEngine& e) { e.setStemLevel(Deck::b, "drums", 0.3); }, "stem_level b drums 0.3",
       "stemLevel"},
      {"stem_kill", [](TorvexEngine& e) { e.setStemKill(Deck::b, "vocals", true); }, "stem_kill b vocals true",
       "stemKill"},
      {"stems_enabled", [](TorvexEngine& e) { e.setStemsEnabled(Deck::a, true); }, "stems_enabled a true",
       "stemsEnabled"},
      {"hp_cue", [](TorvexEngine& e) { e.setHeadphoneCue(Deck::b, true); }, "hp_cue b true", "hpCue"},
      {"xfader", [](TorvexEngine& e) { e.setCrossfader(0.0); }, "xfader 0", "xfader"},
      {"curve", [](TorvexEngine& e) { e.setCrossfaderCurve("Smooth"); }, "curve Smooth", "curve"},
      {"master", [](TorvexEngine& e) { e.setMasterVolume(0.9); }, "master 0.9", "master"},
      {"cue_mix", [](TorvexEngine& e) { e.setCueMix(0.4); }, "cue_mix 0.4", "cueMix"},
      {"effects_reset", [](TorvexEngine& e) { e.resetEffects(); }, "effects_reset", "resetEffects"},
      {"clip_launch", [](TorvexEngine& e) { e.clipLaunch(5, std::uint8_t{127}); }, "clip_launch 5 127", "clipLaunch"},
      {"clip_launch", [](TorvexEngine& e) { e.clipLaunch(6, std::nullopt); }, "clip_launch 6 none", "clipLaunch"},
      {"platter_touch", [](TorvexEngine& e) { e.platterTouch(Deck::a, true, -1.5); }, "platter_touch a true -1.5",
       "platter touch"},
      {"platter_settings", [](TorvexEngine& e) { e.platterSettings(Deck::b, "loose", false); },
       "platter_settings b loose false", "platter settings"},
  };
  for (const Case& c : cases) failWith(c.op, 3, std::string("bad ") + c.op);
  std::vector<std::string> calls, expectedLines;
  for (const Case& c : cases) {
    c.send(engine());
    // Some of these commands run on the queue and others on this thread. Draining after each one
    // keeps calls and log lines in table order, so both lists can be compared exactly.
    drainQueue();
    calls.push_back(c.call);
    expectedLines.push_back(std::string("[TorvexEngine] ") + c.label + ": InvalidArgument(message: \"bad " + c.op +
                            "\")");
  }
  EXPECT_EQ(seenCalls(), calls) << "arguments reach the core as given";
  EXPECT_EQ(lines(), expectedLines);
}

// A load with a completion: null when the core took the file, else the
// core's error, after the failure's line; once each, on the queue.
TEST_F(EngineFacade, ALoadHandsItsOutcomeToItsCompletionAfterLoggingAFailure) {
  std::mutex m;
  std::vector<std::exception_ptr> outcomes;
  std::vector<std::thread::id> threads;
  std::vector<std::size_t> linesWhenCalled;
  const auto completion = [&](std::exception_ptr error) {
    std::lock_guard lock(m);
    outcomes.push_back(error);
    threads.push_back(std::this_thread::get_id());
    // Stores how many lines were logged at the moment of the call. The good load sees 0 and the
    // failed one 1, which proves that the line is written before the completion runs.
    linesWhenCalled.push_back(lines().size());
  };
  engine().load(Deck::b, "/m/good.wav", false, completion);
  // The first load must be over before failWith() below, or it could pick up the failure meant for
  // the second.
  drainQueue();
  failWith("load", 6, "not an audio file");
  engine().load(Deck::b, "/m/notes.wav", false, completion);
  drainQueue();
  EXPECT_EQ(seenCalls(), (std::vector<std::string>{"load b /m/good.wav false", "load b /m/notes.wav false"}));
  std::lock_guard lock(m);
  // Both loads have been drained, so exactly two outcomes means that neither completion was
  // skipped or called twice.
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_FALSE(outcomes[0]);
  ASSERT_TRUE(outcomes[1]);
  try {
    std::rethrow_exception(outcomes[1]);
  } catch (const FfiError& e) {
    EXPECT_EQ(e, FfiError(FfiErrorCase::AudioError, "not an audio file"));
  } catch (...) {
    ADD_FAILURE() << "not the core's error";
  }
  EXPECT_EQ(lines(), std::vector<std::string>{"[TorvexEngine] load: AudioError(message: \"not an audio file\")"});
  EXPECT_EQ(linesWhenCalled, (std::vector<std::size_t>{0, 1})) << "the line comes first";
  for (const std::thread::id t : threads) EXPECT_NE(t, std::this_thread::get_id());
}

TEST_F(EngineFacade, CallerCommandsRunOnTheCallersThreadAndSucceedSilently) {
  answerWith("hot_cue", R"({"slot":1,"position_seconds":2.0})");
  engine().play(Deck::a);
  engine().hotCue(Deck::a, 1, TorvexEngine::HotCueAction::set);
  engine().setCrossfader(-1.0);
  // Read without a wait or a drain: these commands make their core call before they return, so a
  // missing entry here would mean that one had been queued.
  const std::vector<Seen> s = seen();
  ASSERT_EQ(s.size(), 3u) << "each call has returned before the command returns";
  for (const Seen& one : s) EXPECT_EQ(one.thread, std::this_thread::get_id()) << one.call;
  EXPECT_EQ(s[1].call, "hot_cue a 1 set");
  EXPECT_EQ(s[2].call, "xfader -1");
  EXPECT_TRUE(lines().empty());
}

TEST_F(EngineFacade, LogLineKeepsPercentSignsAndQuotesOfTheMessage) {
  failWith("eq", 3, "100% \"wrong\" %s%n");
  engine().setEq(Deck::a, "mid", 0.5);
  // Quotes inside the message are escaped in the line, while percent signs pass through as they
  // are.
  EXPECT_EQ(lines(), std::vector<std::string>{R"([TorvexEngine] eq: InvalidArgument(message: "100% \"wrong\" %s%n"))"});
}

TEST_F(EngineFacade, ABoundaryFailureIsLoggedAsItsTextForm) {
  failWith("pause", 0, "pause blew up");
  engine().pause(Deck::a);
  // A panic is written as corePanic("...") with no message label, unlike the core's own errors,
  // which read InvalidArgument(message: "...").
  EXPECT_EQ(lines(), std::vector<std::string>{R"([TorvexEngine] pause: corePanic("pause blew up"))"});
}

// ---------------------------------------------------------------------------
// Arguments the core cannot take

TEST_F(EngineFacade, ArgumentsOutsideTheCoresIntegerTypesAreRefusedWithOneLineAndNoCall) {
  struct Case {
    std::function<void(TorvexEngine&)> send;
    const char* line;
  };
  // The values sit just outside the ranges or well beyond them: slots and colours are one byte,
  // loop lengths 32 bits, and 4294967296 is 2^32. Narrowed without a check, slot 256 would become
  // 0 and -1 would become 255, so another slot would be changed.
  const std::vector<Case> cases = {
      {[](TorvexEngine& e) { e.clipClear(256); }, "clipClear: slot 256 is outside 0-255"},
      {[](TorvexEngine& e) { e.clipClear(-1); }, "clipClear: slot -1 is outside 0-255"},
      {[](TorvexEngine& e) { e.clipSetVolume(300, 0.5); }, "clipVolume: slot 300 is outside 0-255"},
      {[](TorvexEngine& e) { e.clipSetPitch(-5, 0.0); }, "clipPitch: slot -5 is outside 0-255"},
      {[](TorvexEngine& e) { e.clipSetMode(1000, "hold"); }, "clipMode: slot 1000 is outside 0-255"},
      {[](TorvexEngine& e) { e.clipSetName(256, std::string("x")); }, "clipName: slot 256 is outside 0-255"},
      {[](TorvexEngine& e) { e.clipSetColor(1, 256); }, "clipColor: colour index 256 is outside 0-255"},
      {[](TorvexEngine& e) { e.clipSetColor(-1, 3); }, "clipColor: slot -1 is outside 0-255"},
      {[](TorvexEngine& e) { e.clipLaunch(256, std::uint8_t{100}); }, "clipLaunch: slot 256 is outside 0-255"},
      {[](TorvexEngine& e) { e.hotCue(Deck::a, 257, TorvexEngine::HotCueAction::set); },
       "hotCue: slot 257 is outside 0-255"},
      {[](TorvexEngine& e) { e.setLoop(Deck::a, 4294967296LL, true); },
       "loop: loop length 4294967296 is outside 0-4294967295"},
      {[](TorvexEngine& e) { e.setLoop(Deck::b, -4, true); }, "loop: loop length -4 is outside 0-4294967295"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    c.send(engine());
    expected.push_back(std::string("[TorvexEngine] ") + c.line);
  }
  // Gives a call that was queued by mistake the chance to run, so that the empty list below really
  // shows that nothing was sent.
  drainQueue();
  EXPECT_EQ(lines(), expected);
  EXPECT_TRUE(seenCalls().empty()) << "nothing is sent";
  // A reader has no log line for a bad argument; it reports it by giving no value, and it doesn't
  // reach the core either.
  EXPECT_FALSE(engine().deckWaveform(Deck::a, -1).has_value());
  EXPECT_FALSE(engine().deckWaveform(Deck::a, 4294967296LL).has_value());
  EXPECT_TRUE(seenCalls().empty());
  EXPECT_EQ(lines().size(), expected.size()) << "readers stay silent";
}

TEST_F(EngineFacade, TheEdgesOfTheIntegerTypesAreSentUnchanged) {
  // The waveform's result doesn't matter here, only that its bin count arrives, so any unreadable
  // answer will do.
  answerWith("waveform", "not json");
  engine().clipClear(255);
  engine().clipSetColor(0, 255);
  engine().setLoop(Deck::a, 4294967295LL, false);
  engine().hotCue(Deck::a, 0, TorvexEngine::HotCueAction::clear);
  // A velocity of 0 is a present value and must arrive as "0", not as "none".
  engine().clipLaunch(0, std::uint8_t{0});
  (void)engine().deckWaveform(Deck::a, 4294967295LL);
  drainQueue();
  const std::vector<std::string> calls = seenCalls();
  const std::vector<std::string> expected = {"loop a 4294967295 false", "hot_cue a 0 clear", "clip_launch 0 0",
                                             "waveform a 4294967295",   "clip_clear 255",    "clip_color 0 255"};
  // clipClear and clipSetColor run on the queue while the others run on this thread, so the order
  // between them isn't fixed. Multisets ignore order but still catch a missing or repeated call.
  EXPECT_EQ(std::multiset<std::string>(calls.begin(), calls.end()),
            std::multiset<std::string>(expected.begin(), expected.end()));
  EXPECT_TRUE(lines().empty());
}

// ---------------------------------------------------------------------------
// clipLoad

class ClipLoadOutcomes {
 public:
  // The completion keeps a pointer to this object, so a test must let the queued load finish
  // before the object goes out of scope.
  ClipLoadCompletion completion() {
    return [this](ClipLoadOutcome outcome) {
      std::lock_guard lock(m_);
      outcomes_.push_back(std::move(outcome));
      threads_.push_back(std::this_thread::get_id());
      cv_.notify_all();
    };
  }
  // Returns at the first outcome. To rule out a second one, tests call drainQueue() afterwards and
  // then check that the size is 1.
  bool waitForOne() {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, kWait, [&] { return !outcomes_.empty(); });
  }
  std::vector<ClipLoadOutcome> outcomes() {
    std::lock_guard lock(m_);
    return outcomes_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(m_);
    return threads_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<ClipLoadOutcome> outcomes_;
  std::vector<std::thread::id> threads_;
};

// Gives a copy of the outcome's error when it is an E or derives from it. A loaded slot, a null
// pointer and an error of another type all give nullopt. Rethrowing is needed because an
// exception_ptr can't be inspected directly.
template <class E>
std::optional<E> thrownAs(const ClipLoadOutcome& outcome) {
  const std::exception_ptr* error = std::get_if<std::exception_ptr>(&outcome);
  if (error == nullptr || !*error) return std::nullopt;
  try {
    std::rethrow_exception(*error);
  } catch (const E& e) {
    return e;
  } catch (...) {}
  return std::nullopt;
}

TEST_F(EngineFacade, ClipLoadHandsTheDecodedSlotToItsCompletionOnTheQueue) {
  answerWith(
      "clip_load",
      R"({"bpm":null,"color_index":1,"frames":48000,"index":4,"load_error":null,"loaded":true,"mode":"one_shot",)"
      R"("name":null,"path":"/s/horn.wav","pitch_semitones":0.0,"progress":0.0,"state":"idle","volume":0.8})");
  ClipLoadOutcomes got;
  engine().clipLoad(4, "/s/horn.wav", got.completion());
  ASSERT_TRUE(got.waitForOne());
  // Lets the queue finish its work after the first outcome, so a second completion call would be
  // caught by the size check.
  drainQueue();
  const std::vector<ClipLoadOutcome> outcomes = got.outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  // get_if gives null when the outcome holds an error instead, so the check below fails cleanly
  // before the slot is read.
  const auto* slot = std::get_if<ClipSlotSnapshot>(&outcomes[0]);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->index, 4);
  EXPECT_TRUE(slot->loaded);
  EXPECT_EQ(slot->path, "/s/horn.wav");
  EXPECT_NE(got.threads()[0], std::this_thread::get_id());
  EXPECT_EQ(seenCalls(), std::vector<std::string>{"clip_load 4 /s/horn.wav"});
  EXPECT_TRUE(lines().empty());
}

TEST_F(EngineFacade, ClipLoadPassesTheCoresErrorThroughUnlogged) {
  // The core's error goes to the completion alone. A load command logs its failure as well, but
  // here the empty log at the end shows that the caller decides what to do with it.
  failWith("clip_load", 3, "audio file not found: /nope.wav");
  ClipLoadOutcomes got;
  engine().clipLoad(0, "/nope.wav", got.completion());
  ASSERT_TRUE(got.waitForOne());
  drainQueue();
  ASSERT_EQ(got.outcomes().size(), 1u);
  const std::optional<FfiError> error = thrownAs<FfiError>(got.outcomes()[0]);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, FfiError(FfiErrorCase::InvalidArgument, "audio file not found: /nope.wav"));
  EXPECT_TRUE(lines().empty());
}

TEST_F(EngineFacade, ClipLoadPassesABoundaryErrorThroughUnlogged) {
  failWith("clip_load", 0, "decoder panicked");
  ClipLoadOutcomes got;
  engine().clipLoad(1, "/s/a.wav", got.completion());
  ASSERT_TRUE(got.waitForOne());
  drainQueue();
  ASSERT_EQ(got.outcomes().size(), 1u);
  // The failure was a panic, so it must arrive as a BoundaryError; asking for an FfiError here
  // would give nullopt.
  const std::optional<BoundaryError> error = thrownAs<BoundaryError>(got.outcomes()[0]);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind(), BoundaryError::Case::corePanic);
  EXPECT_EQ(error->message(), "decoder panicked");
  EXPECT_TRUE(lines().empty());
}

TEST_F(EngineFacade, ClipLoadWhoseAnswerDoesNotReadGivesTheReadbackError) {
  // Three ways an answer can fail to read: an object without the needed members, text that isn't
  // JSON, and an index of the wrong type. In each case the core call itself succeeded, which is
  // why the error says "loaded".
  for (const char* answerText : {"{}", "not json", R"({"index":"4"})"}) {
    answerWith("clip_load", answerText);
    ClipLoadOutcomes got;
    engine().clipLoad(2, "/s/a.wav", got.completion());
    ASSERT_TRUE(got.waitForOne());
    // Also keeps this round's collector valid: the queue has finished with the completion before
    // got is destroyed at the end of the loop body.
    drainQueue();
    ASSERT_EQ(got.outcomes().size(), 1u) << answerText;
    const std::optional<ClipReadbackError> error = thrownAs<ClipReadbackError>(got.outcomes()[0]);
    ASSERT_TRUE(error.has_value()) << answerText;
    EXPECT_EQ(*error, TorvexEngine::clipReadbackError());
    EXPECT_EQ(error->localizedDescription(), "loaded, but slot readback failed");
  }
  EXPECT_TRUE(lines().empty());
}

TEST_F(EngineFacade, ClipLoadOfASlotOutsideTheByteRangeIsRefusedThroughItsCompletion) {
  ClipLoadOutcomes got;
  engine().clipLoad(256, "/s/a.wav", got.completion());
  ASSERT_TRUE(got.waitForOne());
  drainQueue();
  ASSERT_EQ(got.outcomes().size(), 1u);
  // The refusal uses the same wording as the log lines of other commands, but carries it in an
  // exception and writes no line.
  const std::optional<ArgumentOutOfRange> error = thrownAs<ArgumentOutOfRange>(got.outcomes()[0]);
  ASSERT_TRUE(error.has_value());
  EXPECT_STREQ(error->what(), "slot 256 is outside 0-255");
  EXPECT_NE(got.threads()[0], std::this_thread::get_id()) << "the completion still runs on the queue";
  EXPECT_TRUE(seenCalls().empty());
  EXPECT_TRUE(lines().empty());
}

TEST_F(EngineFacade, EditsQueuedAfterAClipLoadRunAfterIt) {
  // The answer doesn't read as a slot, so the completion gets an error. That makes no difference
  // here, where only the order of the two calls and the single completion are checked.
  answerWith("clip_load", "{}");
  ClipLoadOutcomes got;
  engine().clipLoad(7, "/s/b.wav", got.completion());
  engine().clipSetVolume(7, 0.5);
  drainQueue();
  EXPECT_EQ(seenCalls(), (std::vector<std::string>{"clip_load 7 /s/b.wav", "clip_volume 7 0.5"}));
  EXPECT_EQ(got.outcomes().size(), 1u);
}

// ---------------------------------------------------------------------------
// Readers

TEST_F(EngineFacade, InitializeIsTrueOnlyWhenBothCallsSucceed) {
  EXPECT_TRUE(engine().initialize("/data"));
  EXPECT_EQ(seenCalls(), (std::vector<std::string>{"initialize /data", "engine_start"}));
  EXPECT_TRUE(lines().empty());

  // From here on engine_start keeps failing, and after the next failWith() initialize fails too.
  // The third attempt must then stop at its first call, which the last recorded call shows.
  failWith("engine_start", 4, "realtime engine not initialized (audio output device unavailable?)");
  EXPECT_FALSE(engine().initialize("/data"));
  failWith("initialize", 3, "data_dir must be an absolute path");
  EXPECT_FALSE(engine().initialize("data"));
  EXPECT_EQ(seenCalls().back(), "initialize data") << "the engine is not started after a failed initialize";
  // Both steps log under the same "init" label. The first expected line uses the R"x( delimiter
  // because its message contains a bracket followed by a quote, which would end a plain raw string
  // early.
  EXPECT_EQ(
      lines(),
      (std::vector<std::string>{
          R"x([TorvexEngine] init: EngineUnavailable(message: "realtime engine not initialized (audio output device unavailable?)"))x",
          R"([TorvexEngine] init: InvalidArgument(message: "data_dir must be an absolute path"))"}));
}

TEST_F(EngineFacade, OutputDeviceNameTakesTheDefaultElseTheFirstElseADash) {
  const std::string dash = "\u2014";
  // is_default counts only when it is a real true, so 1 doesn't qualify, and the first of two
  // defaults wins. One entry that doesn't read, such as a device without a name or a bare text,
  // spoils the whole list and gives the dash.
  const struct {
    const char* answer;
    std::string name;
  } cases[] = {
      {R"([{"name":"One","is_default":false},{"name":"Two","is_default":true}])", "Two"},
      {R"([{"name":"One","is_default":false},{"name":"Two"}])", "One"},
      {R"([{"name":"One","is_default":1},{"name":"Two","is_default":true},{"name":"Three","is_default":true}])", "Two"},
      {"[]", dash},
      {R"([{"is_default":true},{"name":"Two"}])", dash},
      {R"([{"name":7}])", dash},
      {R"([{"name":"One"},"Two"])", dash},
      {R"({"name":"One"})", dash},
      {"not json", dash},
  };
  for (const auto& c : cases) {
    answerWith("output_devices", c.answer);
    EXPECT_EQ(engine().outputDeviceName(), c.name) << c.answer;
  }
  failWith("output_devices", 6, "cannot list devices");
  EXPECT_EQ(engine().outputDeviceName(), dash);
  EXPECT_TRUE(lines().empty());
}

TEST_F(EngineFacade, SessionWithoutAnEngineReadsWithEveryFieldAbsent) {
  answerWith("session_snapshot",
             R"({"clips":null,"deck_a":null,"deck_b":null,"deck_c":null,"deck_d":null,"effects":null,)"
             R"("params":null,"realtime_stats":null,"stems":null,"error":"realtime engine unavailable"})");
  const std::optional<SessionSnapshot> s = engine().session();
  ASSERT_TRUE(s.has_value());
  // Null members read as absent and the extra error member doesn't stop the read. A snapshot
  // without content is therefore different from no snapshot, which the array answer below
  // produces.
  EXPECT_FALSE(s->deckA || s->deckB || s->deckC || s->deckD || s->params || s->effects || s->stems);
  answerWith("session_snapshot", "[]");
  EXPECT_FALSE(engine().session().has_value());
  EXPECT_EQ(seenCalls(), (std::vector<std::string>{"session_snapshot", "session_snapshot"})) << "one call each";
}

TEST_F(EngineFacade, VuLevelsFillMissingMetersWithZero) {
  {
    std::lock_guard lock(g_mutex);
    // Meters come in pairs: the first two values are deck a, the next two deck b, then the master.
    // Four values leave the master pair missing, so it reads as zero.
    g_vu = encodedFloats({0.1f, 0.2f, 0.3f, 0.4f});
  }
  const VuLevels four = engine().vuLevels();
  EXPECT_EQ(four.deckA, (BusLevels{0.1f, 0.2f}));
  EXPECT_EQ(four.deckB, (BusLevels{0.3f, 0.4f}));
  EXPECT_EQ(four.master, (BusLevels{0.0f, 0.0f}));
  EXPECT_EQ(four.masterLimiterGainReductionDB, -3.5f);
  {
    std::lock_guard lock(g_mutex);
    // The seventh value has no meter to go to; the list still reads, and the master takes the
    // fifth and sixth.
    g_vu = encodedFloats({1, 2, 3, 4, 5, 6, 7});
  }
  const VuLevels all = engine().vuLevels();
  EXPECT_EQ(all.master, (BusLevels{5.0f, 6.0f}));
  // One read of the levels makes two core calls, the meters first and then the limiter.
  EXPECT_EQ(seenCalls(), (std::vector<std::string>{"vu", "limiter", "vu", "limiter"}));
}

TEST_F(EngineFacade, ClipsSnapshotReadsLenientlyAndFailsOnlyForANonObject) {
  answerWith("clips_state", R"({"quantize":null,"bus_gain":null,"slots":null,"error":"realtime engine unavailable"})");
  const auto empty = engine().clipsSnapshot();
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->quantize || empty->busGain || empty->slots);
  // Valid JSON but not an object, so there is no snapshot at all, unlike the object with null
  // members above.
  answerWith("clips_state", "null");
  EXPECT_FALSE(engine().clipsSnapshot().has_value());
}

TEST_F(EngineFacade, WakewordStateReadsKeyByKeyWithDefaults) {
  const TorvexEngine::WakeWordState defaults;
  answerWith("wakeword_state", R"(["not","an","object"])");
  const TorvexEngine::WakeWordState notObject = engine().wakewordState();
  EXPECT_EQ(notObject, defaults);
  EXPECT_EQ(notObject.threshold, 0.85);
  EXPECT_EQ(notObject.phase, "");
  EXPECT_EQ(notObject.fireSeq, 0u);
  EXPECT_EQ(notObject.transcriptSeq, 0u);
  EXPECT_FALSE(notObject.enabled || notObject.running || notObject.suspended || notObject.engineStt);
  EXPECT_FALSE(notObject.device || notObject.lastModel || notObject.lastTranscript || notObject.error);

  // A member of the wrong type falls back to its own default without spoiling the others:
  // threshold stays 0.85 while fire_seq, phase and suspended are taken from the answer.
  answerWith("wakeword_state", R"({"threshold":"0.5","fire_seq":7,"phase":"armed","suspended":true})");
  const TorvexEngine::WakeWordState s = engine().wakewordState();
  EXPECT_EQ(s.threshold, 0.85) << "a text is not a number";
  EXPECT_EQ(s.fireSeq, 7u);
  EXPECT_EQ(s.phase, "armed");
  EXPECT_TRUE(s.suspended);
  EXPECT_NE(s, defaults);
}

TEST_F(EngineFacade, CamelotBadgeNeedsAKeyAndACode) {
  EXPECT_FALSE(engine().camelotBadge(std::nullopt).has_value());
  EXPECT_FALSE(engine().camelotBadge(std::string()).has_value());
  EXPECT_TRUE(seenCalls().empty()) << "no core call for an absent or empty key";

  // The three answers up to the good one lack a usable code in different ways: null, absent, and a
  // number instead of a text. A colour on its own isn't enough for a badge.
  answerWith("camelot", R"({"camelot":null,"color":null})");
  EXPECT_FALSE(engine().camelotBadge(std::string("H#")).has_value());
  answerWith("camelot", R"({"color":"#ff0000"})");
  EXPECT_FALSE(engine().camelotBadge(std::string("X")).has_value());
  answerWith("camelot", R"({"camelot":8,"color":"#ff0000"})");
  EXPECT_FALSE(engine().camelotBadge(std::string("X")).has_value());
  answerWith("camelot", R"({"camelot":"8A","color":"#4fc3f7"})");
  const auto badge = engine().camelotBadge(std::string("Am"));
  ASSERT_TRUE(badge.has_value());
  EXPECT_EQ(badge->camelot, "8A");
  EXPECT_EQ(badge->color, "#4fc3f7");
  EXPECT_EQ(seenCalls().back(), "camelot Am");
}

TEST_F(EngineFacade, DecodeTracksGivesAnEmptyListForAbsentTextAndForAnAnswerWithoutTracks) {
  EXPECT_TRUE(TorvexEngine::decodeTracks(std::nullopt).empty());
  EXPECT_TRUE(TorvexEngine::decodeTracks(std::string("{}")).empty());
  // One track that doesn't read empties the whole list; the good track before it isn't kept.
  EXPECT_TRUE(TorvexEngine::decodeTracks(std::string(R"({"tracks":[{"id":1},{"id":"2"}]})")).empty());
  const std::vector<Track> tracks =
      TorvexEngine::decodeTracks(std::string(R"({"tracks":[{"id":1,"title":"A"},{"path":"/b.wav"}],"count":2})"));
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].id, 1);
  EXPECT_EQ(tracks[0].title, "A");
  EXPECT_EQ(tracks[1].path, "/b.wav");
  EXPECT_TRUE(seenCalls().empty());
}

// The list reader works on parse events, the single-track reader on a
// document: each track member's form must read the same in both.
TEST(TrackListReader, EveryTrackFormReadsAsTheSingleTrackReaderReadsIt) {
  const char* forms[] = {
      R"({})",
      R"({"id":1,"path":"/a.flac","title":"A","artist":"B","bpm":128.5,"key":"8A","artwork_path":"/c.jpg","stems_model":"htdemucs","color_label":3})",
      R"({"id":null,"title":null,"bpm":null,"color_label":null})",
      R"({"id":3.0,"bpm":120,"color_label":18446744073709551615})",
      R"({"id":9223372036854775807,"bpm":18446744073709551615})",
      R"({"id":9223372036854775808})",
      R"({"id":-9223372036854775808})",
      R"({"id":-9.3e18})",
      R"({"id":9.3e18})",
      R"({"id":320.5})",
      R"({"id":"2"})",
      R"({"id":true})",
      R"({"title":5})",
      R"({"title":["x"]})",
      R"({"bpm":"128"})",
      R"({"bpm":{"value":1}})",
      R"({"key":false})",
      R"({"id":"x","id":4})",
      R"({"id":4,"id":"x"})",
      R"({"id":4,"id":null})",
      R"({"title":{"a":1},"title":"T"})",
      R"({"rating":{"nested":[1,{"id":"no"}]},"tags":["a"],"duration":301.2,"id":7})",
      R"({"title":"caf\u00e9 \ud83c\udfb5","artist":"\"quoted\" \\ back"})",
      R"({"t\u0069tle":"escaped key","id":2})",
  };
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    // Wraps the same text once as a single track and once as a list of one, so that any difference
    // comes from the readers and not from the input.
    const auto one = detail::decodeTrackEnvelope(std::string(R"({"track":)") + form + "}");
    const auto list = detail::decodeTrackListEnvelope(std::string(R"({"tracks":[)") + form + "]}");
    // Asks only for agreement: both read or both refuse. Which forms are refused isn't stated
    // here, so a change made to both readers alike would pass this test.
    ASSERT_EQ(one.has_value(), list.has_value());
    if (one) {
      ASSERT_EQ(list->size(), 1u);
      EXPECT_EQ(list->front(), *one);
    }
  }
}

TEST(TrackListReader, TheEnvelopeNeedsAnArrayOfObjectsUnderItsLastTracksKey) {
  // Repeated keys follow the last one: a list after a number reads, a number after a list doesn't,
  // and a bad list before a good one is forgotten. A "tracks" key nested inside another member
  // doesn't count. Out-of-range numbers, invalid UTF-8, trailing text and cut-off input fail the
  // whole read, even in members that no track keeps.
  const struct {
    const char* text;
    std::optional<std::size_t> count;  // absent: the list does not read
  } cases[] = {
      {R"({"tracks":[]})", 0},
      {R"({"count":2,"tracks":[{"id":1},{"id":2}],"next":{"tracks":5}})", 2},
      {R"({"tracks":[{"id":1}],"tracks":[]})", 0},
      {R"({"tracks":5,"tracks":[{"id":1}]})", 1},
      {R"({"tracks":[{"id":1}],"tracks":5})", std::nullopt},
      {R"({"tracks":[{"id":"1"}],"tracks":[{"id":1}]})", 1},
      {R"({})", std::nullopt},
      {R"({"tracks":null})", std::nullopt},
      {R"({"tracks":{}})", std::nullopt},
      {R"({"tracks":[1]})", std::nullopt},
      {R"({"tracks":[null]})", std::nullopt},
      {R"({"tracks":[[]]})", std::nullopt},
      {R"({"tracks":[{"id":1},{"id":"2"}]})", std::nullopt},
      {R"([{"tracks":[]}])", std::nullopt},
      {R"("tracks")", std::nullopt},
      {R"({"tracks":[]} x)", std::nullopt},
      {R"({"tracks":[{"id":1e999}]})", std::nullopt},
      {"{\"tracks\":[{\"title\":\"\xff\"}]}", std::nullopt},
      {R"({"tracks":[)", std::nullopt},
      {"", std::nullopt},
      // Malformed values in members no track keeps fail the whole as well.
      {R"({"tracks":[{"id":1,"duration":1e999}]})", std::nullopt},
      {R"({"tracks":[{"id":1,"tags":[tru]}]})", std::nullopt},
      {R"({"tracks":[{"id":1}],"next":nul})", std::nullopt},
      {R"({"tracks":[{"id":1,"rating":{"x":"\q"}}]})", std::nullopt},
      {R"({"tracks":[{"id":1,"rating":{"x":[1,{"y":null}],"z":false}}],"more":{}})", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto list = detail::decodeTrackListEnvelope(c.text);
    // An empty list and an unreadable one are different results: count 0 expects a value of size
    // 0, nullopt expects no value.
    ASSERT_EQ(list.has_value(), c.count.has_value());
    if (list) {
      EXPECT_EQ(list->size(), *c.count);
    }
  }
}

TEST_F(EngineFacade, LookupsGiveTheirFixedResultsOnFailure) {
  answerWith("hot_cues", R"([{"slot":1,"position_seconds":1.5},{"slot":2,"position_seconds":3}])");
  ASSERT_EQ(engine().deckHotCues(Deck::b).size(), 2u);
  // The entry lacks its position, so the result is the same empty list as for a failed core call;
  // a caller can't tell the two apart.
  answerWith("hot_cues", R"([{"slot":1}])");
  EXPECT_TRUE(engine().deckHotCues(Deck::b).empty());
  // Comes last for this op because a failure stays set and outranks answers. The other lookups
  // below follow the same order.
  failWith("hot_cues", 1, "call ffi_initialize(data_dir) first");
  EXPECT_TRUE(engine().deckHotCues(Deck::b).empty());

  answerWith("waveform",
             R"({"bins":[0.5],"bpm":120,"count":16,"first_beat_offset_seconds":0,"frames":10,"sample_rate":48000})");
  const auto waveform = engine().deckWaveform(Deck::c, 2000);
  ASSERT_TRUE(waveform.has_value());
  EXPECT_EQ(waveform->bpm, 120.0);
  failWith("waveform", 7, "deck has no track loaded");
  EXPECT_FALSE(engine().deckWaveform(Deck::c, 2000).has_value());

  answerWith("track_by_path", R"({"track":null})");
  EXPECT_FALSE(engine().libraryTrack("/m/none.wav").has_value());
  answerWith("track_by_path", R"({"track":{"id":3,"path":"/m/a.wav","bpm":64.0}})");
  const auto track = engine().libraryTrack("/m/a.wav");
  ASSERT_TRUE(track.has_value());
  EXPECT_EQ(track->id, 3);
  // An id of the wrong type makes the whole track unreadable, so the result equals that for a null
  // track or a core error.
  answerWith("track_by_path", R"({"track":{"id":"3"}})");
  EXPECT_FALSE(engine().libraryTrack("/m/a.wav").has_value());
  failWith("track_by_path", 5, "disk I/O error");
  EXPECT_FALSE(engine().libraryTrack("/m/a.wav").has_value());

  answerWith("analyze", R"({"bpm":128.0,"key":"Am","camelot":"8A","persisted":true,"imported":false})");
  const auto analysis = engine().analyzePath("/m/a.wav");
  ASSERT_TRUE(analysis.has_value());
  EXPECT_EQ(analysis->camelot, "8A");
  EXPECT_EQ(analysis->imported, false);
  answerWith("analyze", R"({"bpm":"fast"})");
  EXPECT_FALSE(engine().analyzePath("/m/a.wav").has_value());

  answerWith("ensure", R"({"track":null,"imported":false})");
  EXPECT_TRUE(engine().ensureLibraryPath("/m/a.wav")) << "the \"track\" key counts whatever its value";
  // Here the "track" key is missing, and "imported" being true doesn't make up for it.
  answerWith("ensure", R"({"imported":true})");
  EXPECT_FALSE(engine().ensureLibraryPath("/m/a.wav"));
  // The key sits inside an array element; only a member of the top-level object counts.
  answerWith("ensure", R"([{"track":1}])");
  EXPECT_FALSE(engine().ensureLibraryPath("/m/a.wav"));
  failWith("ensure", 3, "audio file not found: /m/a.wav");
  EXPECT_FALSE(engine().ensureLibraryPath("/m/a.wav"));

  answerWith("bpm_scale", R"({"bpm":128,"persisted":true})");
  // The result is the tempo from the core's answer, not a product worked out by the engine.
  // Comparing with an empty optional is false, so this also checks that a value came back.
  EXPECT_EQ(engine().scaleDeckBpm(Deck::d, 2.0), 128.0);
  EXPECT_EQ(seenCalls().back(), "bpm_scale d 2");
  answerWith("bpm_scale", R"({"bpm":"128"})");
  EXPECT_FALSE(engine().scaleDeckBpm(Deck::d, 2.0).has_value());
  failWith("bpm_scale", 3, "deck has no BPM to scale");
  EXPECT_FALSE(engine().scaleDeckBpm(Deck::d, 0.5).has_value());

  EXPECT_TRUE(lines().empty()) << "readers fail silently";
}

}  // namespace
}  // namespace torvex::facade
