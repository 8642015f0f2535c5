#pragma once

// Loudness: a whole file's integrated loudness (EBU R128 / ITU-R BS.1770,
// gated, in LUFS) and its true peak (dBTP), measured with libebur128.
//
// Plain, stateless functions on the caller's thread; one meter per call.
// Any number may run at once.

#include <cstdint>
#include <filesystem>
#include <span>

#include "foundation/result.h"

namespace torvex::loudness {

struct LoudnessResult {
  double loudness_lufs = 0.0;       // integrated loudness
  double loudness_peak_dbtp = 0.0;  // largest true peak of any channel; -infinity when it is 0

  bool operator==(const LoudnessResult&) const = default;
};

// Decodes the file's default track whole, every channel kept, and measures
// it. The decoded blocks go to the meter one by one as they decode, which
// gives the figures measure_samples gives for the whole buffer without
// holding the file in memory. Packets that fail to decode are skipped
// silently. Errors: "Failed to open audio file", "Unsupported format", "No
// default track found", "Unsupported codec" (with the decoder's cause),
// "No sample rate", "No audio samples extracted", and those of
// measure_samples.
foundation::Result<LoudnessResult> measure_file(const std::filesystem::path& path);

// Measures interleaved samples (frames x channels). Errors: "invalid audio
// spec: {channels} channels @ {rate} Hz", "no samples to measure",
// "programme is silent; integrated loudness undefined" (no gated block, as
// for silence or under 400 ms), and the meter's own failures ("loudness
// meter set-up failed: ...", "... feeding failed: ...", "... integrated
// loudness failed: ...", "... true peak failed: ...").
foundation::Result<LoudnessResult> measure_samples(std::span<const float> interleaved, std::uint32_t sample_rate,
                                                   std::uint32_t channels);

}  // namespace torvex::loudness
