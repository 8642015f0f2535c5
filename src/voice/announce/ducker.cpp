// The process's one counted duck of decks A and B.
//
// Two clients duck the decks (announcements and the wake-word capture), and
// either may begin while the other holds them. A flag per ducker would let
// the first to end clear the shared flag while the other still ducks, and
// would let the second save already-ducked volumes as its baseline, so the
// decks would stay down. Here the first hold saves the baseline, later holds
// join it, and only the last holder brings the decks back.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>

#include "announce/announce.h"
#include "announce/detail.h"
#include "audio_engine/realtime_engine.h"
#include "tts/tts.h"

namespace torvex::announce {

using audio_engine::EngineDeck;

namespace {

constexpr std::array<EngineDeck, 2> kDucked{EngineDeck::A, EngineDeck::B};
constexpr int kDownSteps = 9;
constexpr int kBackSteps = 24;
constexpr std::chrono::milliseconds kStep{16};
// A deck whose volume moved further than this from what the duck wrote was
// moved by someone else.
constexpr float kMoveTolerance = 0.001f;
constexpr float kDefaultLevel = 0.2f;

std::atomic<bool> g_duck_in_flight{false};

// Guarded by `mutex`. A ramp in progress is named by `writer` (its ducker's
// token); a ramp that finds another writer named in its place stops.
struct SharedDuck {
  std::mutex mutex;
  std::uint64_t next_token = 1;
  int holders = 0;
  // A handle on the engine's parameter block: copies share its cells, so
  // the decks are reached even should the engine itself go.
  std::optional<audio_engine::AtomicParams> params;
  std::array<float, 2> baseline{};
  std::array<bool, 2> tracked{};
  std::array<float, 2> last{};
  float level = kDefaultLevel;
  // The decks are down, or going down; `releasing` while the last holder
  // brings them back.
  bool down = false;
  bool releasing = false;
  std::uint64_t writer = 0;

  // The user-move test. Called with the mutex held.
  void follow_user_moves() {
    if (!params) return;
    for (std::size_t i = 0; i < kDucked.size(); ++i) {
      if (!tracked[i]) continue;
      const float now = params->deck_volume(kDucked[i]);
      if (std::fabs(now - last[i]) > kMoveTolerance) tracked[i] = false;
    }
  }
};

SharedDuck& shared() {
  static SharedDuck duck;
  return duck;
}

// Steps k = 1 .. steps from each tracked deck's last written value to
// target(i), 16 ms apart; ends early when a step writes nothing or another
// ramp took over. Answers whether this ramp was still the writer at its end.
template <class Target>
bool ramp(std::uint64_t token, int steps, Target target) {
  SharedDuck& d = shared();
  std::array<float, 2> start{};
  std::array<bool, 2> tracked_at_start{};
  {
    std::lock_guard lock(d.mutex);
    if (d.writer != token) return false;
    start = d.last;
    tracked_at_start = d.tracked;
  }
  const std::shared_ptr<const Clock> clock = detail::current_clock();
  for (int k = 1; k <= steps; ++k) {
    bool wrote = false;
    {
      std::lock_guard lock(d.mutex);
      if (d.writer != token) return false;
      d.follow_user_moves();
      for (std::size_t i = 0; i < kDucked.size(); ++i) {
        if (!tracked_at_start[i] || !d.tracked[i]) continue;
        const float value = start[i] + (static_cast<float>(k) / static_cast<float>(steps)) * (target(d, i) - start[i]);
        d.params->set_deck_volume(kDucked[i], std::clamp(value, 0.0f, 1.0f));
        d.last[i] = value;
        wrote = true;
      }
    }
    if (!wrote) break;
    clock->sleep(kStep);
  }
  return true;
}

}  // namespace

bool duck_in_flight() noexcept { return g_duck_in_flight.load(std::memory_order_acquire); }

float stored_duck_level() {
  const std::optional<database::Database> db = tts::shared_settings_db();
  if (!db) return kDefaultLevel;
  auto value = db->get_setting("announce.duck_level");
  if (!value || !*value) return kDefaultLevel;
  return parse_duck_level(**value);
}

float parse_duck_level(std::optional<std::string_view> setting) {
  const std::optional<float> value = setting ? tts::setting_number(*setting) : std::nullopt;
  if (!value || !std::isfinite(*value)) return kDefaultLevel;
  return std::clamp(*value, 0.05f, 1.0f);
}

Ducker Ducker::capture(std::shared_ptr<audio_engine::RealtimeEngine> engine, bool duck) {
  if (!duck || !engine) return Ducker(0);
  const audio_engine::ParamFrame frame = engine->params().load();
  // Read before the lock: it opens the library.
  const float level = stored_duck_level();
  SharedDuck& d = shared();
  std::lock_guard lock(d.mutex);
  if (d.holders == 0) {
    d.params = engine->params();
    for (std::size_t i = 0; i < kDucked.size(); ++i) {
      d.baseline[i] = frame.decks[kDucked[i].index()].volume;
      d.last[i] = d.baseline[i];
      d.tracked[i] = true;
    }
    d.level = level;
    d.down = false;
    d.releasing = false;
    d.writer = 0;
  }
  ++d.holders;
  g_duck_in_flight.store(true, std::memory_order_release);
  return Ducker(d.next_token++);
}

Ducker::Ducker(Ducker&& other) noexcept : token_(std::exchange(other.token_, 0)) {}

Ducker& Ducker::operator=(Ducker&& other) noexcept {
  if (this != &other) {
    Ducker gone(std::move(*this));
    token_ = std::exchange(other.token_, 0);
  }
  return *this;
}

Ducker::~Ducker() {
  if (token_ == 0) return;
  SharedDuck& d = shared();
  std::lock_guard lock(d.mutex);
  if (d.writer == token_) d.writer = 0;
  if (--d.holders <= 0) {
    d.holders = 0;
    d.params.reset();
    d.tracked = {};
    d.down = false;
    d.releasing = false;
  }
  g_duck_in_flight.store(d.holders > 0, std::memory_order_release);
}

void Ducker::ramp_to_duck() {
  if (token_ == 0) return;
  SharedDuck& d = shared();
  {
    std::lock_guard lock(d.mutex);
    // Joining a duck that is down (or on its way down) writes nothing; one
    // that is being brought back is taken down again from where it is.
    if (d.down && !d.releasing) return;
    d.down = true;
    d.releasing = false;
    d.writer = token_;
  }
  const bool finished =
      ramp(token_, kDownSteps, [](const SharedDuck& s, std::size_t i) { return s.level * s.baseline[i]; });
  std::lock_guard lock(d.mutex);
  if (finished && d.writer == token_) d.writer = 0;
}

void Ducker::ramp_back() {
  if (token_ == 0) return;
  SharedDuck& d = shared();
  {
    std::lock_guard lock(d.mutex);
    if (d.holders > 1) return;  // another holder still ducks: it brings the decks back
    d.releasing = true;
    d.writer = token_;
  }
  if (!ramp(token_, kBackSteps, [](const SharedDuck& s, std::size_t i) { return s.baseline[i]; })) return;
  std::lock_guard lock(d.mutex);
  if (d.writer != token_) return;  // a new hold took the decks down again
  d.follow_user_moves();
  for (std::size_t i = 0; i < kDucked.size(); ++i) {
    if (!d.tracked[i]) continue;
    d.params->set_deck_volume(kDucked[i], d.baseline[i]);
    d.last[i] = d.baseline[i];
  }
  d.down = false;
  d.releasing = false;
  d.writer = 0;
}

void Ducker::follow_user_moves() {
  if (token_ == 0) return;
  SharedDuck& d = shared();
  std::lock_guard lock(d.mutex);
  d.follow_user_moves();
}

}  // namespace torvex::announce
