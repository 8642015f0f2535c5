// The autopilot's shared state: names and records, the start options'
// reader, the clock, the control operations, the log, the status answer and
// the worker thread.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <variant>

#include "autopilot/autopilot.h"
#include "foundation/log.h"
#include "foundation/thread.h"
#include "foundation/worker_group.h"
#include "set_recording/markers.h"
#include "strict_json/content.h"

namespace torvex::autopilot {

using nlohmann::json;

namespace {

// Works byte by byte and changes only A to Z, so the bytes of non-ASCII UTF-8 characters pass
// through untouched and the locale plays no part.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "Stem-Swap", "stem_swap" and "STEM SWAP" all become "stemswap", the one form the parsers below
// compare with.
std::string without_separators(std::string_view text) {
  std::string out;
  for (char c : ascii_lower(text)) {
    if (c != '-' && c != '_' && c != ' ') out += c;
  }
  return out;
}

}  // namespace

// These names are also stored as settings and read back by parse_energy_arc, so a new arc needs a
// name the parser accepts. Cruise leaves the switch for the final return, which also covers a
// value outside the enumerators.
std::string_view wire_name(EnergyArc arc) noexcept {
  switch (arc) {
    case EnergyArc::Warmup: return "warmup";
    case EnergyArc::Peak: return "peak";
    case EnergyArc::Cruise: break;
  }
  return "cruise";
}

std::string_view wire_name(AnnounceStyle style) noexcept {
  switch (style) {
    case AnnounceStyle::Every: return "every";
    case AnnounceStyle::Hourly: return "hourly";
    case AnnounceStyle::Every3rd: break;
  }
  return "every_3rd";
}

std::string_view wire_name(TransitionStyle style) noexcept {
  return style == TransitionStyle::StemSwap ? "stem_swap" : "crossfade";
}

std::string_view wire_name(AutopilotState state) noexcept {
  switch (state) {
    case AutopilotState::Planning: return "planning";
    case AutopilotState::Playing: return "playing";
    case AutopilotState::Paused: return "paused";
    case AutopilotState::Off: break;
  }
  return "off";
}

// Spelling is loose in case and separators only: "Warm Up" reads as Warmup, while an unknown word
// gives none and leaves the caller to choose between an error and a default.
std::optional<EnergyArc> parse_energy_arc(std::string_view text) {
  const std::string t = without_separators(text);
  if (t == "warmup") return EnergyArc::Warmup;
  if (t == "peak") return EnergyArc::Peak;
  if (t == "cruise") return EnergyArc::Cruise;
  return std::nullopt;
}

std::optional<TransitionStyle> parse_transition_style(std::string_view text) {
  const std::string t = without_separators(text);
  if (t == "crossfade") return TransitionStyle::Crossfade;
  if (t == "stemswap") return TransitionStyle::StemSwap;
  return std::nullopt;
}

// Here separators are unified to '_' instead of dropped: "Every 3rd" becomes "every_3rd". A
// spelling without any separator must therefore be listed by itself, as "every3rd" is.
std::optional<AnnounceStyle> parse_announce_style(std::string_view text) {
  std::string t = ascii_lower(text);
  for (char& c : t) {
    if (c == ' ' || c == '-') c = '_';
  }
  if (t == "every" || t == "every_transition") return AnnounceStyle::Every;
  if (t == "every3rd" || t == "every_3rd" || t == "every_third") return AnnounceStyle::Every3rd;
  if (t == "hourly" || t == "hourly_id") return AnnounceStyle::Hourly;
  return std::nullopt;
}

// ---- start options ----------------------------------------------------------------

namespace {

using strict_json::Content;

// The order is a contract: the position of a key is the case label in read_option, the slot in the
// duplicate check and the place of the value in the array form.
constexpr std::array<std::string_view, 4> kOptionKeys{"energyArc", "announce", "announceStyle", "queueTrackIds"};

// Carries a message out of the nested readers; both public readers catch it and turn it into an
// error result.
struct OptionsError {
  std::string message;
};

// Never returns, so the callers can use the value right after their kind check without a branch of
// their own.
[[noreturn]] void invalid_type(const Content& found, std::string_view expected) {
  throw OptionsError{"invalid type: " + strict_json::describe(found) + ", expected " + std::string(expected)};
}

// `index` is a position in kOptionKeys. A null leaves the field unset, exactly as if the key were
// absent, so start() falls back on the stored setting or the default.
void read_option(std::size_t index, const Content& value, StartOptions& out) {
  if (value.kind == Content::Kind::Null) return;
  switch (index) {
    // Only the type is checked for the two style texts; whether the word is a known one is decided
    // in Autopilot::start.
    case 0:
    case 2: {
      if (value.kind != Content::Kind::String) invalid_type(value, "a string");
      (index == 0 ? out.energy_arc : out.announce_style) = value.str;
      return;
    }
    case 1:
      if (value.kind != Content::Kind::Bool) invalid_type(value, "a boolean");
      out.announce = value.boolean;
      return;
    default: {
      if (value.kind != Content::Kind::Seq) invalid_type(value, "a sequence");
      // Collected apart from `out`, so the option is set only once every element has passed.
      std::vector<std::int64_t> ids;
      for (const Content& element : value.seq) {
        // Non-negative numbers may arrive as unsigned. Up to 9223372036854775807 they fit and are
        // converted; 9223372036854775808 is refused as an invalid value instead of wrapping to a
        // negative id.
        if (element.kind == Content::Kind::Signed) {
          ids.push_back(element.i);
        } else if (element.kind == Content::Kind::Unsigned &&
                   element.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          ids.push_back(static_cast<std::int64_t>(element.u));
        } else if (element.kind == Content::Kind::Unsigned) {
          throw OptionsError{"invalid value: " + strict_json::describe(element) + ", expected i64"};
        } else {
          invalid_type(element, "i64");
        }
      }
      // An empty sequence still sets the option, which differs from leaving it out: when it
      // resumes a paused set, it empties the queue override.
      out.queue_track_ids = std::move(ids);
      return;
    }
  }
}

// Takes an object with any subset of the keys, or an array of exactly four values in kOptionKeys
// order. For example ["peak", true, null, [5, 9]] sets the arc, the announcements and the queue
// and leaves the announce style unset.
StartOptions read_options_content(const Content& root) {
  StartOptions out;
  if (root.kind == Content::Kind::Map) {
    std::array<bool, 4> seen{};
    for (const auto& [key, value] : root.map) {
      // The size of the table stands for "not found", since valid positions end one below it.
      std::size_t index = kOptionKeys.size();
      for (std::size_t i = 0; i < kOptionKeys.size(); ++i) {
        if (kOptionKeys[i] == key) index = i;
      }
      if (index == kOptionKeys.size()) {
        throw OptionsError{"unknown field `" + key +
                           "`, expected one of `energyArc`, `announce`, `announceStyle`, `queueTrackIds`"};
      }
      // A separate record is needed because a null value leaves no trace in `out`: without it, a
      // key given first as null and then with a value would go unnoticed.
      if (seen[index]) throw OptionsError{"duplicate field `" + key + "`"};
      seen[index] = true;
      read_option(index, value, out);
    }
    return out;
  }
  if (root.kind == Content::Kind::Seq) {
    const std::size_t n = root.seq.size();
    if (n < kOptionKeys.size()) {
      throw OptionsError{"invalid length " + std::to_string(n) + ", expected struct StartOptions with 4 elements"};
    }
    if (n > kOptionKeys.size()) {
      throw OptionsError{"invalid length " + std::to_string(n) + ", expected fewer elements in array"};
    }
    for (std::size_t i = 0; i < n; ++i) read_option(i, root.seq[i], out);
    return out;
  }
  invalid_type(root, "struct StartOptions");
}

}  // namespace

foundation::Result<StartOptions> read_start_options(const json& value) {
  std::string error;
  auto content = strict_json::from_json_value(value, error);
  if (!content) return foundation::Error(error);
  try {
    return read_options_content(*content);
  } catch (const OptionsError& e) {
    return foundation::Error(e.message);
  }
}

// Syntax errors come from the parser with their own message. Errors in the content are found only
// after the whole text has been parsed, so the end position is appended to them.
foundation::Result<StartOptions> read_start_options_text(std::string_view text) {
  auto parsed = strict_json::parse_json(text);
  if (auto* failure = std::get_if<strict_json::ParseFailure>(&parsed)) return foundation::Error(failure->message);
  const auto& doc = std::get<strict_json::Parsed>(parsed);
  try {
    return read_options_content(doc.root);
  } catch (const OptionsError& e) {
    return foundation::Error(e.message + doc.end_position);
  }
}

// ---- records ----------------------------------------------------------------------

TrackBrief TrackBrief::from_track(const models::Track& track) {
  TrackBrief b;
  // A track without a database id is reported as -1, so track_id is a number in each record.
  b.track_id = track.id.value_or(-1);
  b.title = track.title;
  b.artist = track.artist;
  b.bpm = track.bpm;
  b.key = track.key;
  b.duration = track.duration;
  b.path = track.path;
  return b;
}

// A missing tempo or key is written as null rather than left out, so the object has the same
// members for every track.
json TrackBrief::to_json() const {
  return json{{"track_id", track_id},
              {"title", title},
              {"artist", artist},
              {"bpm", bpm ? json(static_cast<double>(*bpm)) : json(nullptr)},
              {"key", key ? json(*key) : json(nullptr)},
              {"duration", duration},
              {"path", path}};
}

json LogEntry::to_json() const { return json{{"t_ms", t_ms}, {"event", event}, {"detail", detail}}; }

// ---- clock --------------------------------------------------------------------------

namespace {

// An empty pointer means the real clock. The mutex lets a test replace the clock while another
// thread reads it.
struct ClockSlot {
  std::mutex mutex;
  std::shared_ptr<const Clock> clock;
};

ClockSlot& clock_slot() {
  static auto* slot = new ClockSlot();  // NOLINT: lives as long as the worker may
  return *slot;
}

// Hands out its own reference, so the caller can use the clock after the mutex is released. A long
// sleep then does not block set_clock, and a replacement does not destroy a clock still in use.
std::shared_ptr<const Clock> test_clock() {
  ClockSlot& slot = clock_slot();
  std::lock_guard guard(slot.mutex);
  return slot.clock;
}

struct WorkerFailure {
  std::mutex mutex;
  std::optional<std::string> cause;
};

WorkerFailure& worker_failure() {
  static auto* failure = new WorkerFailure();  // NOLINT
  return *failure;
}

}  // namespace

TimePoint now() {
  if (auto clock = test_clock()) return clock->now();
  return std::chrono::steady_clock::now();
}

void sleep_for(Duration d) {
  if (auto clock = test_clock()) return clock->sleep(d);
  std::this_thread::sleep_for(d);
}

namespace test_hooks {

// Both functions are required; a Clock lacking either one removes the replacement, which brings
// back the steady clock and the real sleep.
void set_clock(Clock clock) {
  ClockSlot& slot = clock_slot();
  std::lock_guard guard(slot.mutex);
  if (clock.now && clock.sleep) {
    slot.clock = std::make_shared<const Clock>(std::move(clock));
  } else {
    slot.clock.reset();
  }
}

// Works once: ensure_worker takes the cause out as it reads it. While a worker is already started,
// ensure_worker returns before looking, and the cause stays pending.
void fail_next_worker_start(std::string cause) {
  std::lock_guard guard(worker_failure().mutex);
  worker_failure().cause = std::move(cause);
}

}  // namespace test_hooks

// ---- the autopilot ---------------------------------------------------------------

namespace {

std::string utc_session_stamp() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &tm);
  return buffer;
}

// The three settings the options fall back on.
void write_settings(const database::Database& db, EnergyArc arc, bool announce, AnnounceStyle style) {
  (void)db.set_setting("autopilot.energy_arc", wire_name(arc));
  (void)db.set_setting("autopilot.announce", announce ? "true" : "false");
  (void)db.set_setting("autopilot.announce_style", wire_name(style));
}

// A library that did not open and a read that failed both give none, so the callers need only one
// fallback path.
std::optional<std::string> setting(const std::optional<database::Database>& db, std::string_view key) {
  if (!db) return std::nullopt;
  auto value = db->get_setting(key);
  if (!value) return std::nullopt;
  return *value;
}

std::optional<database::Database> open_library(const std::filesystem::path& data_dir) {
  auto db = database::Database::open(data_dir / "music_library.db");
  if (!db) return std::nullopt;
  return std::move(*db);
}

}  // namespace

Autopilot::Autopilot() = default;

// The initializer of the static runs once, on the first call, even if several threads arrive
// together. The announcer is set before the instance is handed out, so no user of this function
// meets the autopilot without one.
Autopilot& autopilot() {
  static Autopilot* instance = [] {
    set_announcer(std::make_shared<VoiceAnnouncer>());
    return new Autopilot();  // NOLINT: the worker thread uses it until the process ends
  }();
  return *instance;
}

// Parses the option texts before touching any state, so a bad spelling changes nothing. After that
// a paused set is resumed with the given options, a set in any other running state refuses the
// call, and otherwise a new set is filled in and handed to the worker.
foundation::Result<void> Autopilot::start(const std::filesystem::path& data_dir, const StartOptions& options) {
  std::optional<EnergyArc> arc;
  if (options.energy_arc) {
    arc = parse_energy_arc(*options.energy_arc);
    if (!arc) return foundation::Error("unknown energy arc '" + *options.energy_arc + "'");
  }
  std::optional<AnnounceStyle> style;
  if (options.announce_style) {
    style = parse_announce_style(*options.announce_style);
    if (!style) return foundation::Error("unknown announce style '" + *options.announce_style + "'");
  }

  {
    auto guard = lock();
    Shared& s = shared_;
    // Only the options given are changed; the session, its log and its history continue.
    // `data_dir` is not used on this path, and nothing is written to the settings.
    if (s.running && s.state == AutopilotState::Paused) {
      if (arc) s.energy_arc = *arc;
      if (options.announce) s.announce = *options.announce;
      if (style) s.announce_style = *style;
      if (options.queue_track_ids) {
        s.queue_override.assign(options.queue_track_ids->begin(), options.queue_track_ids->end());
      }
      s.resume_requested = true;
      signal_.notify_all();
      return {};
    }
    if (s.running) return foundation::Error(std::string(kAlreadyRunning));

    // The lock stays held from the running check above until `running` is set below, so two
    // simultaneous starts cannot both begin a set.
    const std::optional<database::Database> db = open_library(data_dir);
    // The order is option, stored setting, default. With no option, a stored "warmup" gives
    // Warmup, while a missing or unreadable setting gives Cruise.
    const EnergyArc energy = arc ? *arc : [&] {
      auto stored = setting(db, "autopilot.energy_arc");
      auto parsed = stored ? parse_energy_arc(*stored) : std::nullopt;
      return parsed.value_or(EnergyArc::Cruise);
    }();
    // Only the exact text "true" switches announcements on; a missing setting or another spelling
    // counts as off.
    const bool announce = options.announce ? *options.announce : setting(db, "autopilot.announce") == "true";
    const AnnounceStyle cadence = style ? *style : [&] {
      auto stored = setting(db, "autopilot.announce_style");
      auto parsed = stored ? parse_announce_style(*stored) : std::nullopt;
      return parsed.value_or(AnnounceStyle::Every3rd);
    }();
    // There is no start option for this one, so it comes from the stored setting or the default,
    // and write_settings does not write it back.
    const TransitionStyle transition = [&] {
      auto stored = setting(db, "autopilot.transition_style");
      auto parsed = stored ? parse_transition_style(*stored) : std::nullopt;
      return parsed.value_or(TransitionStyle::Crossfade);
    }();
    // Stores the resolved values, so the next start without options repeats this choice, and an
    // unreadable stored text is replaced by a valid name.
    if (db) write_settings(*db, energy, announce, cadence);

    const Tuning tuning = s.tuning;
    // Clears what the previous set left behind, such as its log, history and pending requests. The
    // tuning is carried across because set_tuning is called before the start.
    s = Shared{};
    s.tuning = tuning;
    if (options.queue_track_ids) s.queue_override.assign(options.queue_track_ids->begin(), options.queue_track_ids->end());
    s.session_id = "autopilot-" + utc_session_stamp();
    s.data_dir = data_dir;
    s.set_started_at = now();
    s.running = true;
    s.state = AutopilotState::Planning;
    s.energy_arc = energy;
    s.announce = announce;
    s.announce_style = cadence;
    s.transition_style = transition;
  }

  // Runs after the guard's scope has closed, because finish_set takes the lock again. On failure
  // it also clears `running`; otherwise every later start would be refused as already running.
  if (auto worker = ensure_worker(); !worker) {
    finish_set();
    return foundation::Error("cannot spawn autopilot worker: " + worker.error().to_string());
  }
  // Wakes a worker waiting between sets. A newly created one tests the condition before it waits,
  // so it cannot miss the start.
  signal_.notify_all();
  return {};
}

foundation::Result<void> Autopilot::ensure_worker() {
  // The exchange lets exactly one caller through to create the thread; later calls return at once
  // and reuse it.
  if (worker_started_.exchange(true)) return {};
  std::optional<std::string> injected;
  {
    std::lock_guard guard(worker_failure().mutex);
    injected = std::exchange(worker_failure().cause, std::nullopt);
  }
  try {
    if (injected) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), *injected);
    // The worker lives as long as the process, like the autopilot (never
    // destroyed). An exit stops the set it plays, as stop() does, and ends
    // the worker, which the exit then waits for.
    static auto* const group = new foundation::WorkerGroup("autopilot");  // NOLINT: intentionally leaked
    const bool started = group->start("torvex-autopilot", [this](std::stop_token stop) {
      // If the exit was requested before this line, the callback runs right here in the
      // constructor. It takes the lock, so it must be registered while the lock is not held.
      // `this->` is needed because the parameter `stop` hides the method.
      const std::stop_callback on_exit(stop, [this] { this->stop(); });
      for (;;) {
        {
          auto guard = lock();
          // The notification for an exit comes from the stop() called in the callback above, which
          // signals even when no set is running.
          signal_.wait(guard, [&] { return shared_.running || stop.stop_requested(); });
          // Woken for the exit with no set to play, so the thread ends.
          if (!shared_.running) return;
        }
        // Plays one set on this thread and then goes back to waiting. `running` has to be false by
        // the time it returns, or the loop would enter the same set again at once.
        run_set();
        if (stop.stop_requested()) return;
      }
    });
    if (!started)
      throw std::system_error(std::make_error_code(std::errc::operation_canceled), "the process is exiting");
  } catch (const std::exception& e) {
    // The next start tries again.
    worker_started_.store(false);
    // The what() of a system_error adds the text of the error code to the cause, so an injected
    // cause is returned by itself.
    return foundation::Error(injected ? *injected : std::string(e.what()));
  }
  return {};
}

// Only files the request and returns without waiting for the set to end. With no set running,
// nothing is recorded.
void Autopilot::stop() {
  auto guard = lock();
  if (shared_.running) shared_.stop_requested = true;
  signal_.notify_all();
}

// Ignored while the set is already paused, so the reason of the first pause is kept.
void Autopilot::pause(std::string reason) {
  auto guard = lock();
  if (shared_.running && shared_.state != AutopilotState::Paused) shared_.pause_request = std::move(reason);
  signal_.notify_all();
}

// Accepted only in the paused state; a request filed earlier would otherwise linger and could end
// the next pause at once.
void Autopilot::resume() {
  auto guard = lock();
  if (shared_.running && shared_.state == AutopilotState::Paused) shared_.resume_requested = true;
  signal_.notify_all();
}

void Autopilot::skip_next() {
  auto guard = lock();
  if (shared_.running) shared_.skip_requested = true;
  signal_.notify_all();
}

// Replaces the whole queue, and an empty list clears it. A new pick is requested only for a
// non-empty list and only while the next track is not loaded, so a deck already prepared is left
// alone.
void Autopilot::set_queue_override(std::vector<std::int64_t> track_ids) {
  auto guard = lock();
  shared_.queue_override.assign(track_ids.begin(), track_ids.end());
  if (!track_ids.empty() && !shared_.next_loaded) shared_.repick_requested = true;
  signal_.notify_all();
}

// Arguments without a value keep the current setting. The resulting values are copied under the
// lock and written to the library after it is released, so the worker is not held up by database
// access.
void Autopilot::configure(std::optional<EnergyArc> arc, std::optional<bool> announce,
                          std::optional<AnnounceStyle> style, std::optional<std::filesystem::path> data_dir) {
  EnergyArc energy{};
  bool speak = false;
  AnnounceStyle cadence{};
  std::optional<std::filesystem::path> folder;
  {
    auto guard = lock();
    Shared& s = shared_;
    // Compared before the assignment below, so that setting the same arc again does not cause a
    // new pick.
    const bool arc_changed = arc && *arc != s.energy_arc;
    if (arc) s.energy_arc = *arc;
    if (announce) s.announce = *announce;
    if (style) s.announce_style = *style;
    if (arc_changed && !s.next_loaded) s.repick_requested = true;
    // A folder given by the caller wins over the one of the last set. With neither, the change
    // stays in memory only.
    folder = data_dir ? data_dir : s.data_dir;
    energy = s.energy_arc;
    speak = s.announce;
    cadence = s.announce_style;
  }
  if (!folder) return;
  if (auto db = open_library(*folder)) write_settings(*db, energy, speak, cadence);
}

// A paused set still counts as running, so the tuning can change only between sets; start() then
// carries it into the next one.
foundation::Result<void> Autopilot::set_tuning(Tuning tuning) {
  auto guard = lock();
  if (shared_.running) return foundation::Error("cannot retune a running set");
  shared_.tuning = tuning;
  return {};
}

// Built entirely under one lock, so the fields all describe the same moment.
json Autopilot::status_json() const {
  auto guard = lock();
  const Shared& s = shared_;
  json log = json::array();
  for (const LogEntry& entry : s.log) log.push_back(entry.to_json());
  auto brief = [](const std::optional<TrackBrief>& b) { return b ? b->to_json() : json(nullptr); };
  // JSON has no NaN or infinity, and the library would write them as null; a non-finite remaining
  // time is therefore reported as 0 to keep the field a number.
  return json{
      {"state", wire_name(s.state)},
      {"phase", s.phase ? json(std::string(*s.phase)) : json(nullptr)},
      {"energy_arc", wire_name(s.energy_arc)},
      {"announce", s.announce},
      {"announce_style", wire_name(s.announce_style)},
      {"transition_style", wire_name(s.transition_style)},
      {"current", brief(s.current)},
      {"current_deck", s.current_deck ? json(std::string(1, *s.current_deck)) : json(nullptr)},
      {"next", brief(s.next)},
      {"next_loaded", s.next_loaded},
      {"remaining_seconds", std::isfinite(s.remaining_seconds) ? s.remaining_seconds : 0.0},
      {"paused_reason", s.paused_reason ? json(*s.paused_reason) : json(nullptr)},
      {"history_track_ids", s.history_track_ids},
      {"queue_override_remaining", std::vector<std::int64_t>(s.queue_override.begin(), s.queue_override.end())},
      {"log", std::move(log)},
      {"transitions_done", s.transitions_done},
      {"session_id", s.session_id},
  };
}

// The marker hook runs first, before the lock is taken and while `detail` is still intact. The
// method locks by itself, so it must not be called with the lock held.
void Autopilot::log(std::string_view event, json detail) {
  set_recording::markers::on_autopilot_event(event, detail);
  auto guard = lock();
  std::uint64_t t_ms = 0;
  // Times count from the start of the set: an entry made 1.5 s in gets 1500. Without a start time
  // it is 0, and a clock that stands before the start is clamped to 0 instead of wrapping to a
  // huge unsigned value.
  if (shared_.set_started_at) {
    const auto elapsed = now() - *shared_.set_started_at;
    t_ms = static_cast<std::uint64_t>(
        std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 0));
  }
  // The trace has to come before the entry is stored, because storing moves `detail` away.
  if (std::getenv("TORVEX_AUTOPILOT_TRACE") != nullptr) {
    char number[32];
    std::snprintf(number, sizeof number, "%7llu", static_cast<unsigned long long>(t_ms));
    foundation::log_line("[autopilot] +" + std::string(number) + "ms " + std::string(event) + " " + detail.dump());
  }
  // Appends at the back and then drops the oldest entries at the front until at most kLogEntries
  // remain.
  shared_.log.push_back(LogEntry{t_ms, std::string(event), std::move(detail)});
  while (shared_.log.size() > kLogEntries) shared_.log.pop_front();
}

// Clears the requests so that none carries over into a later set. The log, the history, the
// session id and the current track are kept, so the status still describes the finished set until
// the next start resets them.
void Autopilot::finish_set() {
  auto guard = lock();
  Shared& s = shared_;
  s.running = false;
  s.state = AutopilotState::Off;
  s.phase.reset();
  s.stop_requested = false;
  s.resume_requested = false;
  s.skip_requested = false;
  s.pause_request.reset();
  s.paused_reason.reset();
  s.next.reset();
  s.next_loaded = false;
  signal_.notify_all();
}

}  // namespace torvex::autopilot
