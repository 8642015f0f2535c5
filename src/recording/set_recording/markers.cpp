/*
 * Collects the chapters of the running set in one mutex-guarded state. session_begin opens a
 * session, deck plays, announcements and autopilot events add to it, and session_take closes it
 * and hands the chapters over. During a transition a deck play waits as pending until a swap
 * stamps it at the swap's time, or until the transition's end, an interruption or the stop stamps
 * it at its own time.
 */
#include "set_recording/markers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "foundation/unicode.h"
#include "foundation/utf8.h"

namespace torvex::set_recording::markers {
namespace {

constexpr std::size_t kAnnounceTitleChars = 120;

// One mutex for the whole collector. It is never treated as poisoned: every
// operation leaves the state whole, and an interrupted one (out of memory)
// at worst misses one chapter.
std::mutex& collector_mutex() {
  static std::mutex m;
  return m;
}

// To be touched only with collector_mutex held; collector() hands out the two together.
CollectorState& collector_state() {
  static CollectorState state;
  return state;
}

// The first `max_chars` Unicode scalar values of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  // Steps over whole code points, so the cut cannot fall inside a multi-byte character. The text
  // must already be valid UTF-8.
  for (std::size_t n = 0; n < max_chars && i < text.size(); ++n) {
    foundation::next_code_point(text, i);
  }
  return std::string(text.substr(0, i));
}

// Uses the frame count saved with the play, not the current time, so the chapter may be appended
// behind others that start later; session_take sorts them.
void release_pending_as_play(SessionMarkers& s) {
  if (!s.pending) return;
  PendingIncoming p = std::move(*s.pending);
  s.pending.reset();
  s.stamp_track(std::move(p.deck), std::move(p.track_path), "deck_play", chapters::frames_to_ms(p.frames));
}

bool is_interruption(std::string_view name) {
  return name == "paused" || name == "stopped" || name == "abort" || name == "load_failed" ||
         name == "override_detected";
}

}  // namespace

void SessionMarkers::stamp_track(std::optional<std::string> deck, std::optional<std::string> track_path,
                                 std::string_view source, std::uint64_t start_ms) {
  // Plays of A, A, B, A leave A, B, A. A chapter without a path is not checked, and it clears
  // last_track_path, so the track before it can be stamped again.
  if (track_path && last_track_path && *track_path == *last_track_path) return;
  // Has to be copied before track_path is moved into the chapter below.
  last_track_path = track_path;
  chapters::Chapter c;
  c.kind = chapters::ChapterKind::Track;
  c.track_path = std::move(track_path);
  c.deck = std::move(deck);
  c.source = std::string(source);
  c.start_ms = start_ms;
  chapters.push_back(std::move(c));
}

std::uint64_t SessionMarkers::now_ms() const noexcept {
  return tap ? chapters::frames_to_ms(tap->frames_captured()) : 0;
}

LockedCollector collector() {
  return LockedCollector(std::unique_lock<std::mutex>(collector_mutex()), collector_state());
}

namespace {

// The collector's ear on the engine's decks, installed on every tap a set
// records from.
class DeckPlayListener final : public ring::DeckAudibleListener {
 public:
  void deck_audible(std::string_view deck, std::string_view track_path) noexcept override {
    // The qualifier is needed: inside the class the plain name would find this method and recurse
    // without end.
    markers::deck_audible(deck, track_path);
  }
};

}  // namespace

void session_begin(std::shared_ptr<ring::CaptureTap> tap) {
  static const auto listener = std::make_shared<DeckPlayListener>();
  if (tap) tap->set_listener(listener);
  auto c = collector();
  c->session.emplace();
  c->session->tap = std::move(tap);
}

void stamp_opening(std::string_view deck_letter, std::string_view track_path) {
  auto c = collector();
  if (!c->session) return;
  c->session->stamp_track(std::string(deck_letter), std::string(track_path), "record_start", 0);
}

void deck_audible(std::string_view deck_letter, std::string_view track_path) noexcept {
  try {
    auto c = collector();
    if (!c->session) return;
    SessionMarkers& s = *c->session;
    const std::uint64_t frames = s.tap ? s.tap->frames_captured() : 0;
    if (s.hold_incoming) {
      // The frame count is kept so that a transition ending without a swap can still stamp the
      // play at the moment it happened.
      s.pending = PendingIncoming{std::string(deck_letter), std::string(track_path), frames};
    } else {
      s.stamp_track(std::string(deck_letter), std::string(track_path), "deck_play", chapters::frames_to_ms(frames));
    }
  } catch (...) {
    // Stamping never fails its caller; a chapter lost to memory exhaustion is the worst case.
  }
}

void announce_playing(std::string_view text) noexcept {
  try {
    auto c = collector();
    if (!c->session) return;
    SessionMarkers& s = *c->session;
    // first_chars needs valid UTF-8, hence the conversion first. Trimming before the cut keeps
    // leading spaces from using up the 120 characters.
    const std::string valid = foundation::to_utf8_lossy(text);
    std::string title = first_chars(foundation::trim_unicode_space(valid), kAnnounceTitleChars);
    if (title.empty()) title = "MC announce";
    chapters::Chapter m;
    m.kind = chapters::ChapterKind::Marker;
    m.title = std::move(title);
    m.source = "announce";
    m.start_ms = s.now_ms();
    s.chapters.push_back(std::move(m));
  } catch (...) {}
}

// Takes the session rather than locking the collector, because on_autopilot_event calls it with
// the mutex held, and locking a std::mutex twice on one thread is undefined.
void stamp_midpoint(SessionMarkers& s) {
  const std::uint64_t at = s.now_ms();
  if (s.pending) {
    PendingIncoming p = std::move(*s.pending);
    s.pending.reset();
    s.stamp_track(std::move(p.deck), std::move(p.track_path), "transition_midpoint", at);
  } else {
    s.stamp_track(std::nullopt, std::nullopt, "transition_midpoint", at);
  }
  s.hold_incoming = false;
}

void on_autopilot_event(std::string_view name, const nlohmann::json& detail) noexcept {
  try {
    auto c = collector();
    if (!c->session) return;
    SessionMarkers& s = *c->session;
    if (name == "prep_incoming") {
      s.hold_incoming = true;
    } else if (name == "transition_done") {
      // After a swap nothing is pending any more and the release does nothing, so the track is not
      // stamped a second time.
      s.hold_incoming = false;
      release_pending_as_play(s);
    } else if (name == "bass_swap") {
      stamp_midpoint(s);
    } else if (name == "stem_swap") {
      if (detail.is_object()) {
        auto it = detail.find("phase");
        // The type is checked before get_ref, which throws when the value is not a string.
        if (it != detail.end() && it->is_string() && it->get_ref<const std::string&>() == "full_swap") {
          stamp_midpoint(s);
        }
      }
    } else if (is_interruption(name)) {
      // Plays become pending only while the hold is on, so an interruption outside a transition
      // has nothing to release.
      if (s.hold_incoming) {
        s.hold_incoming = false;
        release_pending_as_play(s);
      }
    }
  } catch (...) {}
}

std::vector<chapters::Chapter> session_take() {
  auto c = collector();
  if (!c->session) return {};
  SessionMarkers s = std::move(*c->session);
  c->session.reset();
  release_pending_as_play(s);
  // A play held at 60000 ms is appended after an announcement at 65000 ms when the stop releases
  // it; sorting puts it back in front. Chapters with equal times keep their stamping order.
  std::stable_sort(s.chapters.begin(), s.chapters.end(),
                   [](const chapters::Chapter& a, const chapters::Chapter& b) { return a.start_ms < b.start_ms; });
  // A member of a local is not moved implicitly on return; without std::move the whole list would
  // be copied.
  return std::move(s.chapters);
}

std::size_t stamp_count() {
  auto c = collector();
  if (!c->session) return 0;
  return c->session->chapters.size() + (c->session->pending ? 1 : 0);
}

}  // namespace torvex::set_recording::markers
