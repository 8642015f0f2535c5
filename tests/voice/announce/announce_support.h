#pragma once

// The announcer's tests on the process engine: a core initialised on a
// temporary data folder, the secret store in memory, a stand-in speech
// service that answers a generated line, and waits on a job's phases.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "announce/announce.h"
#include "audio_engine/realtime_engine.h"
#include "ffi_common/core_state.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "voice/voice_support.h"

namespace torvex::test {

// A speech service whose answer the test sets; it records every request.
class SpeechStandIn {
 public:
  SpeechStandIn()
      : service_([this](const RecordedRequest&) {
          std::lock_guard lock(mutex_);
          return answer_;
        }) {}

  void answer_with(std::string bytes, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    std::lock_guard lock(mutex_);
    answer_ = StandInAnswer{};
    answer_.body = std::move(bytes);
    answer_.content_type = "audio/wav";
    answer_.delay = delay;
  }
  std::string url() const { return service_.url(); }
  std::size_t requests() const { return service_.request_count(); }
  std::vector<RecordedRequest> recorded() const { return service_.requests(); }

 private:
  std::mutex mutex_;
  StandInAnswer answer_;
  HttpStandIn service_;
};

// The job's status once its phase is final (or as it stands after `timeout`).
inline announce::AnnounceStatus wait_final(std::uint64_t job,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  announce::AnnounceStatus s;
  wait_until(
      [&] {
        s = announce::status(job);
        return s.phase == announce::AnnouncePhase::Done || s.phase == announce::AnnouncePhase::Failed ||
               s.phase == announce::AnnouncePhase::Cancelled;
      },
      timeout);
  return s;
}

// Whether the job reached `phase` within the time-out.
inline bool wait_phase(std::uint64_t job, announce::AnnouncePhase phase,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  return wait_until([&] { return announce::status(job).phase == phase; }, timeout);
}

// The files in a folder (none when it does not exist).
inline std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) out.push_back(entry.path());
  return out;
}

inline float deck_volume(const audio_engine::RealtimeEngine& engine, audio_engine::EngineDeck deck) {
  return engine.params().deck_volume(deck);
}

inline void set_deck_volume(const audio_engine::RealtimeEngine& engine, audio_engine::EngineDeck deck, float v) {
  audio_engine::AtomicParams params = engine.params();
  params.set_deck_volume(deck, v);
}

}  // namespace torvex::test
