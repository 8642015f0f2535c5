#pragma once

// The small value types every part of the engine passes around: deck
// identifiers, the pitch-fader range, and one decoded track (DeckAudio) with
// its optional stem lanes. Plain values; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace torvex::audio_engine {

// One of the four decks, stored in one byte. `EngineDeck::A` ... `EngineDeck::D`.
class EngineDeck {
 public:
  enum Value : std::uint8_t { A = 0, B = 1, C = 2, D = 3 };

  constexpr EngineDeck(Value value) noexcept : value_(value) {}  // NOLINT: implicit by design

  // "a".."d" or "A".."D", exactly one byte, no trimming; anything else is none.
  static std::optional<EngineDeck> parse(std::string_view text) noexcept;
  // 0..3; any other index is none.
  static std::optional<EngineDeck> from_index(std::size_t index) noexcept;

  constexpr std::size_t index() const noexcept { return value_; }
  // "a".."d": JSON and settings keys.
  std::string_view letter() const noexcept;
  // "A".."D": display and thread names.
  std::string_view display() const noexcept;

  constexpr operator Value() const noexcept { return value_; }  // NOLINT: switch and compare

 private:
  Value value_;
};

inline constexpr std::array<EngineDeck, 4> kAllDecks = {EngineDeck::A, EngineDeck::B, EngineDeck::C, EngineDeck::D};

// The pitch-fader range of a deck.
class TempoRange {
 public:
  enum Value : std::uint8_t { Eight = 0, Sixteen = 1, Fifty = 2 };

  constexpr TempoRange(Value value) noexcept : value_(value) {}  // NOLINT: implicit by design

  // The code kept in the parameter block; codes other than 1 and 2 read as Eight.
  static constexpr TempoRange from_code(std::uint8_t code) noexcept {
    return code == 1 ? Sixteen : code == 2 ? Fifty : Eight;
  }
  // "eight", "sixteen", "fifty".
  static std::optional<TempoRange> parse(std::string_view text) noexcept;

  constexpr std::uint8_t code() const noexcept { return value_; }
  // Half-width of the rate range around 1.0: 0.08, 0.16 or 0.5.
  constexpr float range() const noexcept { return value_ == Sixteen ? 0.16f : value_ == Fifty ? 0.5f : 0.08f; }
  std::string_view name() const noexcept;

  constexpr operator Value() const noexcept { return value_; }  // NOLINT: switch and compare

 private:
  Value value_;
};

// JSON forms for records that hold a deck or a tempo range: the lower-case
// letter ("a".."d") and "eight" / "sixteen" / "fifty", written and read back.
void write_json_text(std::string& out, EngineDeck deck);
nlohmann::json make_json_value(EngineDeck deck);
void read_json_value(const nlohmann::json& j, EngineDeck& out);
void write_json_text(std::string& out, TempoRange range);
nlohmann::json make_json_value(TempoRange range);
void read_json_value(const nlohmann::json& j, TempoRange& out);

// One stereo frame of 32-bit float samples.
struct StereoFrame {
  float left = 0.0f;
  float right = 0.0f;
  bool operator==(const StereoFrame&) const = default;
};

// Shared, immutable stereo frames at 48000 Hz. Never changed after creation;
// copies share the buffer.
using SampleBuffer = std::shared_ptr<const std::vector<StereoFrame>>;

// Makes a shared buffer from interleaved stereo samples (a trailing odd sample is ignored).
SampleBuffer make_sample_buffer(const std::vector<float>& interleaved);
SampleBuffer make_sample_buffer(std::vector<StereoFrame> frames);

// Frames in a buffer; 0 for none.
inline std::size_t frame_count(const SampleBuffer& buffer) noexcept { return buffer ? buffer->size() : 0; }

inline constexpr std::size_t kStemLanes = 4;

// "vocals", "drums", "bass", "other" (exact, lower case) to lanes 0..3.
std::optional<std::size_t> stem_index(std::string_view name) noexcept;

// The four separated lanes of a track, in lane order vocals, drums, bass,
// other. A lane may be shorter or longer than the full mix.
struct DeckStems {
  std::array<SampleBuffer, kStemLanes> lanes;

  const SampleBuffer& vocals() const noexcept { return lanes[0]; }
  const SampleBuffer& drums() const noexcept { return lanes[1]; }
  const SampleBuffer& bass() const noexcept { return lanes[2]; }
  const SampleBuffer& other() const noexcept { return lanes[3]; }
};

// How far a keylock rendering's sound lies behind its playhead along the
// track (see KeylockStretch::lateness_curve): frames[j] at output frame
// origin + j / per_frame, in output frames, straight lines between.
struct LatenessCurve {
  std::vector<float> frames;
  double origin = 0.0;
  double per_frame = 1.0;  // entries per output frame
};

// One decoded track as the engine plays it. Copies copy the path and numbers
// and share the sample and stem buffers.
struct DeckAudio {
  std::optional<double> bpm;
  std::filesystem::path path;
  SampleBuffer samples;
  double first_beat_offset_seconds = 0.0;
  std::optional<DeckStems> stems;
  std::uint32_t sample_rate = 48000;
  // 1.0 as decoded; for a keylock rendering, the ratio it was stretched by.
  float stretch_ratio = 1.0f;
  // How far behind the playhead the audio's sound lies, in its own frames:
  // 0 as decoded; a keylock rendering's measured lateness (see
  // KeylockStretch::lateness_frames). A deck reads its frames that far ahead
  // of the playhead, so that what is heard is what the playhead, the beat
  // sync and a scheduled start count with.
  double lateness_frames = 0.0;
  // The lateness along the rendering, where the stretch measured it there;
  // absent: lateness_frames throughout.
  std::shared_ptr<const LatenessCurve> lateness_curve;

  std::size_t frames() const noexcept { return frame_count(samples); }
  // The lateness at playhead `position`: the curve's where there is one. A
  // deck reads that far ahead of its playhead; the curve is continuous, so
  // the read position never jumps.
  double lateness_at(double position) const noexcept {
    if (!lateness_curve || lateness_curve->frames.empty()) return lateness_frames;
    const std::vector<float>& f = lateness_curve->frames;
    const double u = (position - lateness_curve->origin) * lateness_curve->per_frame;
    if (!(u > 0.0)) return f.front();
    const auto j = static_cast<std::size_t>(u);
    if (j + 1 >= f.size()) return f.back();
    const double t = u - static_cast<double>(j);
    return static_cast<double>(f[j]) + (static_cast<double>(f[j + 1]) - static_cast<double>(f[j])) * t;
  }
  // The path as UTF-8 text with invalid bytes replaced.
  std::string path_text() const;
};

}  // namespace torvex::audio_engine
