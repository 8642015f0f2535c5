#include "audio_engine/render_log.h"

#include <string>

namespace torvex::audio_engine {

std::string_view render_log_text(RenderLogLine line) noexcept {
  switch (line) {
    case RenderLogLine::DeckBufferLeaked:
      return "[RealtimeEngine] drop queue full; leaking previous deck buffer to keep callback realtime-safe";
    case RenderLogLine::ClipBufferLeaked:
      return "[RealtimeEngine] drop queue full; leaking replaced clip buffer to keep callback realtime-safe";
  }
  return "[RealtimeEngine] unknown render log line";
}

std::size_t RenderLog::drain_to(std::FILE* out) {
  const std::size_t count = drain([out](RenderLogLine line) {
    const std::string text = std::string(render_log_text(line)) + "\n";
    std::fwrite(text.data(), 1, text.size(), out);
  });
  const std::uint64_t lost_now = lost();
  if (lost_now != lost_reported_) {
    std::fprintf(out, "[RealtimeEngine] %llu render log lines lost\n",
                 static_cast<unsigned long long>(lost_now - lost_reported_));
    lost_reported_ = lost_now;
  }
  if (count > 0) std::fflush(out);
  return count;
}

}  // namespace torvex::audio_engine
