// The announcers and their process-wide slot.

#include <string>
#include <utility>

#include "announce/announce.h"
#include "autopilot/autopilot.h"
#include "foundation/thread.h"
#include "foundation/worker_group.h"

namespace torvex::autopilot {

using nlohmann::json;

namespace {

struct AnnouncerSlot {
  std::mutex mutex;
  std::shared_ptr<Announcer> announcer;
};

// The speaking threads; an exit ends their waits for the announcement (whose
// own worker the exit cancels) and waits for them.
foundation::WorkerGroup& speakers() {
  static auto* const group = new foundation::WorkerGroup("autopilot-announce");  // NOLINT: intentionally leaked
  return *group;
}

AnnouncerSlot& slot() {
  static auto* s = new AnnouncerSlot();  // NOLINT: speaking threads may outlive static destruction
  return *s;
}

constexpr auto kSpeakDeadline = std::chrono::seconds(120);
constexpr auto kStatusPoll = std::chrono::milliseconds(200);

bool final_phase(announce::AnnouncePhase phase) {
  return phase == announce::AnnouncePhase::Done || phase == announce::AnnouncePhase::Failed ||
         phase == announce::AnnouncePhase::Cancelled || phase == announce::AnnouncePhase::Unknown;
}

}  // namespace

void NoopAnnouncer::speak(std::string) {}

void VoiceAnnouncer::speak(std::string text) {
  announce::AnnounceOpts opts;
  opts.voice.reset();
  opts.gain = 1.0f;
  opts.duck = true;
  auto job = announce::speak(text, opts);
  Autopilot& ap = autopilot();
  if (!job) {
    ap.log("announce_failed", json{{"error", job.error().to_string()}});
    return;
  }
  ap.log("announce_job", json{{"job", *job}});
  // Real time, whatever clock the set runs on: the announcer's job does.
  const TimePoint deadline = std::chrono::steady_clock::now() + kSpeakDeadline;
  for (;;) {
    const announce::AnnounceStatus status = announce::status(*job);
    const std::string phase(announce::as_str(status.phase));
    if (final_phase(status.phase)) {
      ap.log("announce_done",
             json{{"job", *job}, {"phase", phase}, {"error", status.error ? json(*status.error) : json(nullptr)}});
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ap.log("announce_timeout", json{{"job", *job}, {"phase", phase}});
      return;
    }
    if (foundation::current_thread_stopping()) return;
    std::this_thread::sleep_for(kStatusPoll);
  }
}

std::shared_ptr<Announcer> current_announcer() {
  AnnouncerSlot& s = slot();
  std::lock_guard guard(s.mutex);
  if (!s.announcer) s.announcer = std::make_shared<NoopAnnouncer>();
  return s.announcer;
}

void set_announcer(std::shared_ptr<Announcer> announcer) {
  std::shared_ptr<Announcer> old;
  {
    AnnouncerSlot& s = slot();
    std::lock_guard guard(s.mutex);
    if (!s.announcer) s.announcer = std::make_shared<NoopAnnouncer>();
    old = std::exchange(s.announcer, std::move(announcer));
  }
}

void fire_announcement(std::string text) {
  std::shared_ptr<Announcer> announcer = current_announcer();
  try {
    (void)speakers().start("torvex-autopilot-announce",
                           [announcer = std::move(announcer), text = std::move(text)](std::stop_token) mutable {
                             announcer->speak(std::move(text));
                           });
  } catch (...) {
    // No thread: the line goes unsaid, as before.
  }
}

}  // namespace torvex::autopilot
