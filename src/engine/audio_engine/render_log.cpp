/*
 * Turns the line codes that audio threads post into text and writes them to the process log from a
 * draining thread, followed by one summary line when posts were lost to a full queue.
 */
#include "audio_engine/render_log.h"

#include <string>

#include "foundation/log.h"

namespace torvex::audio_engine {

std::string_view render_log_text(RenderLogLine line) noexcept {
  switch (line) {
    case RenderLogLine::DeckBufferLeaked:
      return "[RealtimeEngine] drop queue full; leaking previous deck buffer to keep callback realtime-safe";
    case RenderLogLine::ClipBufferLeaked:
      return "[RealtimeEngine] drop queue full; leaking replaced clip buffer to keep callback realtime-safe";
    case RenderLogLine::ScratchScheduleLeaked:
      return "[RealtimeEngine] drop queue full; leaking finished scratch schedule to keep callback realtime-safe";
  }
  return "[RealtimeEngine] unknown render log line";
}

std::size_t RenderLog::drain_to_log() {
  const std::size_t count = drain([](RenderLogLine line) { foundation::log_line(render_log_text(line)); });
  const std::uint64_t lost_now = lost();
  // The lost counter only grows, so the difference is what was lost since the previous report:
  // with 5 lost now and 3 reported, the line says 2.
  if (lost_now != lost_reported_) {
    foundation::log_tagged("RealtimeEngine", std::to_string(lost_now - lost_reported_) + " render log lines lost");
    lost_reported_ = lost_now;
  }
  return count;
}

}  // namespace torvex::audio_engine
