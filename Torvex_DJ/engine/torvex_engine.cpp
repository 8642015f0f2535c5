/*
 * Carries the front end's deck, mixer, sampler and library requests to the core and turns its
 * answers into records. Commands take one of three paths: queued ones run one after another on the
 * control queue, tempo changes go through a worker per deck that sends the newest value, and the
 * rest call the core on the caller's thread. Queued tasks and rate workers share one State object
 * through a shared pointer, which holds the log function and the tempo bookkeeping. Integers are
 * range-checked before they reach the core. Readers decode the core's text; some turn a core
 * failure into an empty result, others let it reach the caller.
 */
#include "engine/torvex_engine.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <syslog.h>

#include <nlohmann/json.hpp>

#include "bindings/core_call.h"
#include "engine/detail/envelopes.h"
#include "foundation/thread.h"
#include "foundation/worker_group.h"
#include "torvex_dj_ops.h"

namespace torvex::facade {

namespace b = torvex::bindings;
using nlohmann::json;

// ---------------------------------------------------------------------------
// Small values

std::string_view actionText(TorvexEngine::HotCueAction action) noexcept {
  // There is no default case, so a compiler can warn when an action is added without its text. A
  // value outside the three cases falls through to the empty text.
  switch (action) {
    case TorvexEngine::HotCueAction::set:
      return "set";
    case TorvexEngine::HotCueAction::jump:
      return "jump";
    case TorvexEngine::HotCueAction::clear:
      return "clear";
  }
  return {};
}

namespace {

// An owning copy, which a queued lambda can keep after the command that built it has returned.
std::string letterText(Deck deck) { return std::string(letter(deck)); }

// A value the core takes as an unsigned integer type; refused (never
// wrapped) outside that type's range.
template <class Unsigned>
std::optional<Unsigned> narrow(std::int64_t value) {
  // The sign is tested first because the cast would turn -1 into 18446744073709551615, which a
  // 64-bit target would accept. For an 8-bit target 255 passes and 256 is refused.
  if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<Unsigned>::max()) return std::nullopt;
  return static_cast<Unsigned>(value);
}

// Builds the log or error text of a refused value: "slot" with 300 for an 8-bit target gives "slot
// 300 is outside 0-255".
template <class Unsigned>
std::string outOfRangeText(std::string_view what, std::int64_t value) {
  return std::string(what) + " " + std::to_string(value) + " is outside 0-" +
         std::to_string(static_cast<std::uint64_t>(std::numeric_limits<Unsigned>::max()));
}

// With exceptions off, a syntax error comes back as a discarded value, which becomes absent here.
// The valid text "null" is still a present value, so callers check the type as well.
std::optional<json> parseJson(const std::string& text) {
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------
// SerialQueue

struct SerialQueue::Impl {
  std::string label;
  std::mutex mutex;
  // Shared by two kinds of waiter: the worker waiting for a task, and finish() waiting for the
  // worker to end.
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  // Asks the worker to stop once the list is empty; by itself it neither drops queued tasks nor
  // refuses new ones.
  bool closing = false;
  // Set by the worker, under the mutex, as its last act. From then on submit() drops what it is
  // given, since no thread is left to run it.
  bool ended = false;
  std::thread worker;

  // The worker's loop: take the oldest task under the lock, run it unlocked, repeat. Tasks
  // therefore never overlap and run in the order they were submitted.
  void run() {
    for (;;) {
      // Declared inside the loop so that a finished task and all it captured are destroyed before
      // the next wait, with the mutex not held.
      std::function<void()> task;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return closing || !tasks.empty(); });
        // An empty list here can only mean closing. With three tasks queued when closing is set,
        // all three still run before this branch is taken.
        if (tasks.empty()) {
          // Closing, and everything submitted has run.
          ended = true;
          // Wakes a finish() that is waiting for the end.
          wake.notify_all();
          return;
        }
        // Moved out so the lock can be released before the call; a task may then submit to its own
        // queue without deadlock.
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      try {
        task();
      } catch (...) {
        // A task reports its own failures; nothing may end the queue's thread.
      }
    }
  }
};

SerialQueue::SerialQueue(std::string label, std::string threadName) : impl_(std::make_unique<Impl>()) {
  impl_->label = std::move(label);
  // Started last, when the state it uses is complete. The thread holds the Impl pointer, not the
  // SerialQueue, so the Impl must live as long as the thread runs.
  impl_->worker = foundation::start_thread(std::move(threadName), [impl = impl_.get()] { impl->run(); });
}

// Closes the queue and gives the worker up to the limit to run what is left. Tasks submitted while
// it drains are still taken.
void SerialQueue::finish(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  impl_->closing = true;
  impl_->wake.notify_all();
  // A call from a task cannot wait for its own thread: the end comes only after that task returns.
  // An already joined or detached worker leaves nothing to wait for either, so a repeated call
  // returns at once.
  if (!impl_->worker.joinable() || impl_->worker.get_id() == std::this_thread::get_id()) return;
  const bool ended = impl_->wake.wait_for(lock, limit, [&] { return impl_->ended; });
  lock.unlock();
  if (ended) {
    // The worker has already left its loop, so this waits only for the thread to wind down.
    impl_->worker.join();
  } else {
    // Left running past the limit: finish is for queues that are never
    // destroyed, so the thread still finds its state.
    impl_->worker.detach();
  }
}

// Unlike finish(), this has no time limit: it waits until every queued task has run. It must not
// happen on the queue's own thread, which cannot join itself.
SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->closing = true;
  }
  impl_->wake.notify_one();
  // Not joinable when finish() has already joined or detached the worker.
  if (impl_->worker.joinable()) impl_->worker.join();
}

const std::string& SerialQueue::label() const noexcept { return impl_->label; }

void SerialQueue::submit(std::function<void()> task) {
  {
    // The end is checked under the same lock the worker sets it under, so a task is either seen by
    // the worker or dropped here, never left in a list nobody reads.
    std::lock_guard lock(impl_->mutex);
    // After finish() (the process exits) nothing more runs.
    if (impl_->ended) return;
    impl_->tasks.push_back(std::move(task));
  }
  // Also a finish() may wait on it.
  impl_->wake.notify_all();
}

// ---------------------------------------------------------------------------
// Engine state shared with the work it submits

// Queued tasks and rate workers hold this state, never the engine itself, so
// work that outlives an engine made for a test still finds what it needs.
struct TorvexEngine::State {
  // Set by the engine's constructor before any work is submitted, then only read. It is called
  // from caller threads, the control queue and rate workers, possibly at the same time; an empty
  // function turns logging off.
  std::function<void(const std::string&)> log;

  // Guards the two fields below; held only to read or change them, never
  // across a core call.
  std::mutex rateLock;
  std::unordered_map<Deck, double> pendingRate;  // newest rate not yet sent
  std::unordered_set<Deck> rateWorkerBusy;       // decks whose worker runs

  void writeLine(std::string_view label, std::string_view text) const {
    std::string line = "[TorvexEngine] ";
    line.append(label).append(": ").append(text);
    if (log) log(line);
  }

  // Runs one core call; a failure becomes one log line under the label.
  template <class Call>
  void logged(std::string_view label, Call&& call) const {
    // Whatever the call throws stops here, so a failed command returns normally to its caller and
    // a failed rate call does not end the worker while its deck is still marked busy.
    try {
      call();
    } catch (const std::exception& e) {
      writeLine(label, b::error_text(e));
    } catch (...) {
      writeLine(label, "unknown error");
    }
  }

  // The rate worker of one deck: sends the newest pending value until none
  // is left. It ends only after finding no value under the lock, so a value
  // stored after that finds the deck no longer busy and starts a new worker.
  void rateWorker(Deck deck) {
    for (;;) {
      double rate = 0.0;
      {
        std::lock_guard lock(rateLock);
        const auto it = pendingRate.find(deck);
        if (it == pendingRate.end()) {
          // Clearing the mark under the same lock as the lookup leaves no gap in which setRate
          // could store a value and still count on this worker.
          rateWorkerBusy.erase(deck);
          return;
        }
        rate = it->second;
        // Removed before the send, not after: a rate that arrives during the core call makes a new
        // entry, which the next pass finds. Erasing afterwards would lose it.
        pendingRate.erase(it);
      }
      // Sent with the lock released, so setRate does not wait for the core.
      logged("rate", [&] { b::ffiDeckRate(letterText(deck), rate); });
    }
  }
};

// ---------------------------------------------------------------------------
// Construction

const std::string TorvexEngine::kControlQueueLabel = std::string(kAppId) + ".engine-control";

// Builds the production environment: an ordered control queue, separate workers for tempo, and the
// system log.
Environment TorvexEngine::defaultEnvironment() {
  Environment env;
  // Owned by the controlQueue function below, so the queue lives as long as some copy of that
  // function does.
  auto queue = std::make_shared<SerialQueue>(kControlQueueLabel, "engine-control");
  // The engine that takes this environment is never destroyed, nor is its
  // queue: at exit the queue runs out what it was given and its thread is
  // waited for, before the statics the tasks reach are destroyed.
  static auto* const exiting = new std::weak_ptr<SerialQueue>(queue);  // NOLINT: intentionally leaked
  // Registers one exit handler however often an environment is made. The handler holds the queue
  // of the first call weakly and does nothing if that queue is already gone.
  static std::once_flag registered;
  std::call_once(registered, [] {
    std::atexit([] {
      if (auto running = exiting->lock()) running->finish(foundation::kExitJoinLimit);
    });
  });
  env.controlQueue = [queue](std::function<void()> task) { queue->submit(std::move(task)); };
  // Work given here bypasses the control queue, so a slow load there does not hold back a tempo
  // change.
  env.concurrent = [](std::function<void()> task) {
    // A worker reports its own failures; nothing escapes the thread. An exit
    // waits for the rate calls under way (each is one call into the core).
    static auto* const workers = new foundation::WorkerGroup("engine-rate");  // NOLINT: intentionally leaked
    (void)workers->start("engine-rate", [task = std::move(task)](std::stop_token) { task(); });
  };
  // The line is passed as an argument, not as the format, so a percent sign in a path or error
  // text is printed as it is.
  env.log = [](const std::string& line) { syslog(LOG_INFO, "%s", line.c_str()); };
  return env;
}

TorvexEngine::TorvexEngine(Environment environment)
    : controlQueue_(std::move(environment.controlQueue)),
      concurrent_(std::move(environment.concurrent)),
      state_(std::make_shared<State>()) {
  state_->log = std::move(environment.log);
}

// Letting go of controlQueue_ may release the last hold on a default queue, whose destructor then
// runs out its tasks. They work on State, which they keep alive themselves.
TorvexEngine::~TorvexEngine() = default;

TorvexEngine& TorvexEngine::shared() {
  // Never destroyed: the control queue's thread and the rate workers may be
  // running while the process exits.
  static TorvexEngine* const instance = new TorvexEngine(defaultEnvironment());
  return *instance;
}

const ClipReadbackError& TorvexEngine::clipReadbackError() {
  // One instance for the life of the process, never destroyed, so a task still running during exit
  // can use it.
  static const ClipReadbackError* const error = new ClipReadbackError();
  return *error;
}

// ---------------------------------------------------------------------------
// Queued commands

void TorvexEngine::enqueue(std::string_view label, std::function<void()> task) {
  // Submitting can fail only for want of memory or threads; the command is
  // then dropped like any failed command, with its line.
  try {
    // Only the hand-over is guarded here; what the task itself throws later is dealt with inside
    // the task or by the queue.
    controlQueue_(std::move(task));
  } catch (const std::exception& e) {
    state_->writeLine(label, e.what());
  } catch (...) {
    state_->writeLine(label, "unknown error");
  }
}

void TorvexEngine::load(Deck deck, const std::string& path, bool autoplay) {
  // Letter and path are captured by value because the task runs after the caller's references may
  // be gone. Commands queued later, such as keylock, run after this load has finished.
  enqueue("load", [state = state_, deck = letterText(deck), path, autoplay] {
    state->logged("load", [&] { b::ffiDeckLoad(deck, path, autoplay); });
  });
}

void TorvexEngine::load(Deck deck, const std::string& path, bool autoplay, DeckLoadCompletion completion) {
  enqueue("load", [state = state_, deck = letterText(deck), path, autoplay, completion = std::move(completion)] {
    // The logged() helper would swallow the exception, and the completion needs it. A null pointer
    // tells the completion that the load succeeded.
    std::exception_ptr error;
    try {
      b::ffiDeckLoad(deck, path, autoplay);
    } catch (const std::exception& e) {
      state->writeLine("load", b::error_text(e));
      // Keeps the exception alive beyond its handler so it can be handed on.
      error = std::current_exception();
    } catch (...) {
      state->writeLine("load", "unknown error");
      error = std::current_exception();
    }
    // Called outside the try block, so an exception from the completion is not mistaken for a
    // failed load. It runs on the control queue, and later commands wait until it returns.
    if (completion) completion(error);
  });
}

void TorvexEngine::setKeylock(Deck deck, bool enabled) {
  enqueue("keylock", [state = state_, deck = letterText(deck), enabled] {
    state->logged("keylock", [&] { b::ffiDeckKeylock(deck, enabled); });
  });
}

void TorvexEngine::clipLoad(std::int64_t slot, const std::string& path, ClipLoadCompletion completion) {
  // Checks the 8-bit range only: 300 is refused here, while 20 goes on to the core although the
  // sampler reports slots 0 to 15.
  const std::optional<std::uint8_t> coreSlot = narrow<std::uint8_t>(slot);
  if (!coreSlot) {
    // Refused without a core call; the completion still runs exactly once on
    // the queue, like every other outcome.
    enqueue("clipLoad", [completion = std::move(completion), text = outOfRangeText<std::uint8_t>("slot", slot)] {
      if (completion) completion(std::make_exception_ptr(ArgumentOutOfRange(text)));
    });
    return;
  }
  enqueue("clipLoad", [slot = *coreSlot, path, completion = std::move(completion)] {
    std::optional<std::string> answer;
    std::exception_ptr error;
    try {
      answer = b::ffiClipLoad(slot, path);
    } catch (...) {
      error = std::current_exception();
    }
    // Tested after the core call: without a completion the clip is still loaded, but the answer is
    // not decoded and a failure leaves no log line.
    if (!completion) return;
    if (error) {
      completion(error);
      return;
    }
    // The answer is present whenever no error was caught, so reading it here is valid.
    std::optional<ClipSlotSnapshot> snapshot = decodeRecord<ClipSlotSnapshot>(*answer);
    if (snapshot) {
      completion(std::move(*snapshot));
    } else {
      // The core accepted the load, but its answer does not read as a slot record; the completion
      // gets this error to tell the two apart.
      completion(std::make_exception_ptr(clipReadbackError()));
    }
  });
}

void TorvexEngine::clipClear(std::int64_t slot) {
  const auto coreSlot = narrow<std::uint8_t>(slot);
  // Logged at once on the caller's thread, so this line can appear ahead of those of commands
  // queued earlier.
  if (!coreSlot) return state_->writeLine("clipClear", outOfRangeText<std::uint8_t>("slot", slot));
  enqueue("clipClear",
          [state = state_, slot = *coreSlot] { state->logged("clipClear", [&] { b::ffiClipClear(slot); }); });
}

void TorvexEngine::clipSetVolume(std::int64_t slot, double value) {
  const auto coreSlot = narrow<std::uint8_t>(slot);
  if (!coreSlot) return state_->writeLine("clipVolume", outOfRangeText<std::uint8_t>("slot", slot));
  // Converted to float before queuing; the value is not clamped here.
  enqueue("clipVolume", [state = state_, slot = *coreSlot, value = static_cast<float>(value)] {
    state->logged("clipVolume", [&] { b::ffiClipSetVolume(slot, value); });
  });
}

void TorvexEngine::clipSetPitch(std::int64_t slot, double semitones) {
  const auto coreSlot = narrow<std::uint8_t>(slot);
  if (!coreSlot) return state_->writeLine("clipPitch", outOfRangeText<std::uint8_t>("slot", slot));
  enqueue("clipPitch", [state = state_, slot = *coreSlot, semitones = static_cast<float>(semitones)] {
    state->logged("clipPitch", [&] { b::ffiClipSetPitch(slot, semitones); });
  });
}

void TorvexEngine::clipSetMode(std::int64_t slot, const std::string& mode) {
  const auto coreSlot = narrow<std::uint8_t>(slot);
  if (!coreSlot) return state_->writeLine("clipMode", outOfRangeText<std::uint8_t>("slot", slot));
  enqueue("clipMode", [state = state_, slot = *coreSlot, mode] {
    state->logged("clipMode", [&] { b::ffiClipSetMode(slot, mode); });
  });
}

void TorvexEngine::clipSetName(std::int64_t slot, const std::optional<std::string>& name) {
  const auto coreSlot = narrow<std::uint8_t>(slot);
  if (!coreSlot) return state_->writeLine("clipName", outOfRangeText<std::uint8_t>("slot", slot));
  // An absent name is sent as the empty text, so the core cannot tell it from an empty name.
  enqueue("clipName", [state = state_, slot = *coreSlot, name = name.value_or(std::string())] {
    state->logged("clipName", [&] { b::ffiClipSetName(slot, name); });
  });
}

void TorvexEngine::clipSetColor(std::int64_t slot, std::int64_t colorIndex) {
  const auto coreSlot = narrow<std::uint8_t>(slot);
  if (!coreSlot) return state_->writeLine("clipColor", outOfRangeText<std::uint8_t>("slot", slot));
  // Slot and colour are checked in turn, so with both out of range only the slot is reported.
  const auto coreColor = narrow<std::uint8_t>(colorIndex);
  if (!coreColor) return state_->writeLine("clipColor", outOfRangeText<std::uint8_t>("colour index", colorIndex));
  enqueue("clipColor", [state = state_, slot = *coreSlot, color = *coreColor] {
    state->logged("clipColor", [&] { b::ffiClipSetColor(slot, color); });
  });
}

void TorvexEngine::clipsSetQuantize(const std::string& mode) {
  // Shares the queue with the slot commands, so it takes effect in the order the caller issued
  // them.
  enqueue("clipsQuantize",
          [state = state_, mode] { state->logged("clipsQuantize", [&] { b::ffiClipsSetQuantize(mode); }); });
}

void TorvexEngine::clipsSetBusGain(double value) {
  enqueue("clipsBusGain", [state = state_, value = static_cast<float>(value)] {
    state->logged("clipsBusGain", [&] { b::ffiClipsSetBusGain(value); });
  });
}

// ---------------------------------------------------------------------------
// Tempo coalescing

void TorvexEngine::setRate(Deck deck, double rate) {
  {
    std::lock_guard lock(state_->rateLock);
    // Overwrites a value not yet sent. If 1.02 and then 1.03 arrive while the core is still busy
    // with 1.01, only 1.03 follows.
    state_->pendingRate[deck] = rate;
    if (state_->rateWorkerBusy.contains(deck)) return;  // the running worker picks it up
    // Marked before the worker exists and under the same lock as the test, so two callers cannot
    // both start a worker for one deck.
    state_->rateWorkerBusy.insert(deck);
  }
  try {
    // Called with the lock released: the worker takes the same non-recursive mutex, and an
    // environment that runs the task at once on this thread would otherwise deadlock.
    concurrent_([state = state_, deck] { state->rateWorker(deck); });
  } catch (const std::exception& e) {
    // No worker started: the deck must not stay marked busy, or its later
    // rates would wait for a worker that never comes. The value stays
    // pending and goes out with the next setRate.
    {
      std::lock_guard lock(state_->rateLock);
      state_->rateWorkerBusy.erase(deck);
    }
    state_->writeLine("rate", e.what());
  } catch (...) {
    std::lock_guard lock(state_->rateLock);
    state_->rateWorkerBusy.erase(deck);
  }
}

// ---------------------------------------------------------------------------
// Caller-thread commands

void TorvexEngine::play(Deck deck) {
  // Runs at once and blocks the caller for the length of the core call. It is not ordered with the
  // queue, so a play straight after a load can reach the core first; the load's autoplay flag
  // avoids that.
  state_->logged("play", [&] { b::ffiDeckPlay(letterText(deck)); });
}

void TorvexEngine::pause(Deck deck) {
  state_->logged("pause", [&] { b::ffiDeckPause(letterText(deck)); });
}

void TorvexEngine::seek(Deck deck, double seconds) {
  // Takes seconds, whereas the session snapshot reports the position in frames.
  state_->logged("seek", [&] { b::ffiDeckSeek(letterText(deck), seconds); });
}

void TorvexEngine::setSync(Deck deck, bool enabled) {
  state_->logged("sync", [&] { b::ffiDeckSync(letterText(deck), enabled); });
}

void TorvexEngine::setLoop(Deck deck, std::int64_t beats, bool enabled) {
  // Checked even when the loop is being switched off. A length of 0 passes on to the core, while
  // -1 is refused and logged.
  const auto coreBeats = narrow<std::uint32_t>(beats);
  if (!coreBeats) return state_->writeLine("loop", outOfRangeText<std::uint32_t>("loop length", beats));
  state_->logged("loop", [&] { b::ffiDeckLoop(letterText(deck), *coreBeats, enabled); });
}

void TorvexEngine::hotCue(Deck deck, std::int64_t slot, HotCueAction action) {
  const auto coreSlot = narrow<std::uint8_t>(slot);
  if (!coreSlot) return state_->writeLine("hotCue", outOfRangeText<std::uint8_t>("slot", slot));
  // The core's answer is dropped; deckHotCues() reads the stored cues back.
  state_->logged("hotCue",
                 [&] { (void)b::ffiDeckHotCue(letterText(deck), *coreSlot, std::string(actionText(action))); });
}

void TorvexEngine::setDeckVolume(Deck deck, double volume) {
  state_->logged("vol", [&] { b::ffiMixerDeckVolume(letterText(deck), volume); });
}

void TorvexEngine::setDeckTrim(Deck deck, double dB) {
  state_->logged("trim", [&] { b::ffiMixerDeckTrim(letterText(deck), dB); });
}

void TorvexEngine::setEq(Deck deck, const std::string& band, double value) {
  // The band name is not checked here; if the core throws over it, the result is a log line and no
  // error for the caller.
  state_->logged("eq", [&] { b::ffiDeckEq(letterText(deck), band, value); });
}

void TorvexEngine::setEqKill(Deck deck, const std::string& band, bool enabled) {
  state_->logged("eqKill", [&] { b::ffiDeckEqKill(letterText(deck), band, enabled); });
}

void TorvexEngine::setStemLevel(Deck deck, const std::string& stem, double value) {
  state_->logged("stemLevel", [&] { b::ffiDeckStemLevel(letterText(deck), stem, value); });
}

void TorvexEngine::setStemKill(Deck deck, const std::string& stem, bool enabled) {
  state_->logged("stemKill", [&] { b::ffiDeckStemKill(letterText(deck), stem, enabled); });
}

void TorvexEngine::setStemsEnabled(Deck deck, bool enabled) {
  state_->logged("stemsEnabled", [&] { b::ffiDeckStemsEnabled(letterText(deck), enabled); });
}

void TorvexEngine::setHeadphoneCue(Deck deck, bool enabled) {
  state_->logged("hpCue", [&] { b::ffiMixerHeadphoneCue(letterText(deck), enabled); });
}

void TorvexEngine::setCrossfader(double position) {
  state_->logged("xfader", [&] { b::ffiMixerCrossfader(position); });
}

void TorvexEngine::setCrossfaderCurve(const std::string& curve) {
  state_->logged("curve", [&] { b::ffiMixerCrossfaderCurve(curve); });
}

void TorvexEngine::setMasterVolume(double volume) {
  state_->logged("master", [&] { b::ffiMixerMasterVolume(volume); });
}

void TorvexEngine::setCueMix(double mix) {
  state_->logged("cueMix", [&] { b::ffiMixerCueMix(mix); });
}

void TorvexEngine::resetEffects() {
  state_->logged("resetEffects", [&] { b::ffiEffectsReset(); });
}

void TorvexEngine::clipLaunch(std::int64_t slot, std::optional<std::uint8_t> velocity) {
  const auto coreSlot = narrow<std::uint8_t>(slot);
  if (!coreSlot) return state_->writeLine("clipLaunch", outOfRangeText<std::uint8_t>("slot", slot));
  // Not queued, unlike clipLoad, so a launch straight after a load may overtake it; launching from
  // the load's completion keeps the order. An absent velocity is passed on as absent.
  state_->logged("clipLaunch", [&] { b::ffiClipLaunch(*coreSlot, velocity); });
}

void TorvexEngine::platterTouch(Deck deck, bool touched, double handRate) {
  state_->logged("platter touch", [&] { b::ffiPlatterTouch(letterText(deck), touched, handRate); });
}

void TorvexEngine::platterSettings(Deck deck, const std::string& feel, bool noiseEnabled) {
  state_->logged("platter settings", [&] { b::ffiPlatterSettings(letterText(deck), feel, noiseEnabled); });
}

// ---------------------------------------------------------------------------
// Readers and lookups

bool TorvexEngine::initialize(const std::string& dataDir) {
  try {
    // The core is initialised before its engine starts; if the first call throws, the second is
    // skipped and the result is false.
    b::ffiInitialize(dataDir);
    b::ffiEngineStart();
    return true;
  } catch (const std::exception& e) {
    state_->writeLine("init", b::error_text(e));
  } catch (...) {
    state_->writeLine("init", "unknown error");
  }
  return false;
}

std::string TorvexEngine::outputDeviceName() {
  // An em dash, the text shown whenever no device name can be given.
  static const std::string kNone = "\u2014";
  std::string answer;
  try {
    answer = b::ffiOutputDevices();
  } catch (...) {
    return kNone;
  }
  const std::optional<json> list = parseJson(answer);
  if (!list || !list->is_array() || list->empty()) return kNone;
  // One element that is not an object rejects the whole list, even if another device is marked as
  // default.
  for (const json& device : *list) {
    if (!device.is_object()) return kNone;
  }
  // The first device stands in when none is marked. With two devices and the second marked, the
  // second is taken.
  const json* taken = &list->front();
  for (const json& device : *list) {
    const auto isDefault = device.find("is_default");
    // The type is checked before the read, which would throw on another type; a number 1 does not
    // count as a mark.
    if (isDefault != device.end() && isDefault->is_boolean() && isDefault->get<bool>()) {
      taken = &device;
      break;
    }
  }
  const auto name = taken->find("name");
  if (name == taken->end() || !name->is_string()) return kNone;
  return name->get<std::string>();
}

std::optional<SessionSnapshot> TorvexEngine::session() {
  // A core failure is not caught here and reaches the caller, while an answer that does not read
  // gives an absent snapshot.
  return decodeRecord<SessionSnapshot>(b::ffiSessionSnapshot());
}

VuLevels TorvexEngine::vuLevels() {
  const std::vector<float> meters = b::ffiVu();
  // Missing meters read as silence: an answer of two values fills deck A and leaves deck B and the
  // master at 0.
  const auto at = [&](std::size_t i) { return i < meters.size() ? meters[i] : 0.0f; };
  VuLevels levels;
  levels.deckA = {at(0), at(1)};
  levels.deckB = {at(2), at(3)};
  levels.master = {at(4), at(5)};
  // Comes from a second core call, so it may belong to a slightly later moment than the meters.
  levels.masterLimiterGainReductionDB = b::ffiMasterLimiterGainReductionDb();
  return levels;
}

std::optional<ClipsStateSnapshot> TorvexEngine::clipsSnapshot() {
  return decodeRecord<ClipsStateSnapshot>(b::ffiClipsState());
}

TorvexEngine::WakeWordState TorvexEngine::wakewordState() { return decodeWakeWordState(b::ffiWakewordState()); }

std::vector<HotCueMark> TorvexEngine::deckHotCues(Deck deck) {
  std::string answer;
  try {
    answer = b::ffiDeckHotCues(letterText(deck));
  } catch (...) {
    return {};
  }
  // An empty list can mean no cues, a failed call or an answer that does not read. One unreadable
  // cue empties the whole list.
  return decodeRecord<std::vector<HotCueMark>>(answer).value_or(std::vector<HotCueMark>{});
}

std::optional<WaveformData> TorvexEngine::deckWaveform(Deck deck, std::int64_t bins) {
  // The core takes the count as unsigned 32-bit; anything outside that has
  // no core value and is answered like any other failure.
  const auto coreBins = narrow<std::uint32_t>(bins);
  if (!coreBins) return std::nullopt;
  std::string answer;
  try {
    answer = b::ffiDeckWaveform(letterText(deck), *coreBins);
  } catch (...) {
    return std::nullopt;
  }
  return decodeRecord<WaveformData>(answer);
}

std::optional<Track> TorvexEngine::libraryTrack(const std::string& byPath) {
  std::string answer;
  try {
    answer = b::ffiLibraryTrackByPath(byPath);
  } catch (...) {
    return std::nullopt;
  }
  // Goes through the track envelope decoder rather than decodeRecord, unlike the waveform and
  // analysis answers.
  return detail::decodeTrackEnvelope(answer);
}

std::optional<PathAnalysis> TorvexEngine::analyzePath(const std::string& path) {
  std::string answer;
  try {
    answer = b::ffiAnalyzePath(path);
  } catch (...) {
    return std::nullopt;
  }
  // Every key of this record is optional, so a present result may still hold nothing: the answer
  // {} reads with all members absent.
  return decodeRecord<PathAnalysis>(answer);
}

std::optional<CamelotBadge> TorvexEngine::camelotBadge(const std::optional<std::string>& forKey) {
  // Without a key there is nothing to look up, so the core is not called.
  if (!forKey || forKey->empty()) return std::nullopt;
  std::optional<CamelotBadge> badge = decodeRecord<CamelotBadge>(b::ffiCamelotForKey(*forKey));
  // A colour alone is not enough: without a code there is no badge.
  if (!badge || !badge->camelot) return std::nullopt;
  return badge;
}

bool TorvexEngine::ensureLibraryPath(const std::string& path) {
  std::string answer;
  try {
    answer = b::ffiLibraryEnsurePath(path);
  } catch (...) {
    return false;
  }
  const std::optional<json> value = parseJson(answer);
  // Only the presence of the key counts, so a "track" holding null is also reported as true.
  return value && value->is_object() && value->contains("track");
}

std::optional<double> TorvexEngine::scaleDeckBpm(Deck deck, double factor) {
  std::string answer;
  try {
    answer = b::ffiDeckBpmScale(letterText(deck), factor);
  } catch (...) {
    return std::nullopt;
  }
  const std::optional<json> value = parseJson(answer);
  if (!value || !value->is_object()) return std::nullopt;
  const auto bpm = value->find("bpm");
  // Whole and fractional numbers both count, so 128 reads as 128.0; a tempo sent as text gives an
  // absent result.
  if (bpm == value->end() || !bpm->is_number()) return std::nullopt;
  return bpm->get<double>();
}

std::vector<Track> TorvexEngine::decodeTracks(const std::optional<std::string>& text) {
  // Absent text and text that does not decode both give an empty list, so callers cannot tell
  // either from an empty library answer.
  if (!text) return {};
  return detail::decodeTrackListEnvelope(*text).value_or(std::vector<Track>{});
}

}  // namespace torvex::facade
