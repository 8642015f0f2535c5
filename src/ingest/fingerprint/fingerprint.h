#pragma once

// Fingerprint: acoustic fingerprints of audio files by Chromaprint's fpcalc
// (Debian's libchromaprint-tools), read from its JSON answer.
//
// Every call blocks until fpcalc has exited; no shared state, any thread,
// several runs at once. fpcalc runs through the process runner with a time
// limit and the caller's cancel check, and always gets "--" and an absolute
// path, so that a file named "-x.wav" or "concat:a|b" is read as a file.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace torvex::fingerprint {

// fpcalc's answer: each key optional, other keys ignored; a key given twice
// makes it unreadable. The three values as an array in this order are read
// too.
struct FpcalcJson {
  static constexpr std::string_view json_record_name = "FpcalcJson";
  std::optional<std::string> fingerprint;
  std::optional<double> duration;  // seconds
  std::optional<std::string> error;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("fingerprint", s.fingerprint);
    v("duration", s.duration);
    v("error", s.error);
  }
};

struct FingerprintResult {
  // fpcalc's text unchanged: URL-safe Base64 without padding ("-", "_"). The
  // library stores this form; to_standard_base64 gives the padded standard
  // form for readers that expect it.
  std::string fingerprint;
  double duration = 0.0;  // seconds, > 0

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("fingerprint", s.fingerprint);
    v("duration", s.duration);
  }
};

struct FingerprintOptions {
  // fpcalc normally needs a few seconds; a hung one is killed after this.
  std::chrono::milliseconds time_limit{std::chrono::seconds(120)};
  // Polled while fpcalc runs; yes kills it and the call fails with the
  // process runner's "cancelled" (process_runner::is_cancelled).
  std::function<bool()> cancel;
};

// The environment variable naming the fpcalc to run.
inline constexpr std::string_view kFpcalcVariable = "TORVEX_DJ_FPCALC";
// The file name of a bundled fpcalc.
inline constexpr std::string_view kBundledFpcalc = "fpcalc-aarch64-apple-darwin";

// The fpcalc to run, looked up on every call, first regular file (after
// links) of: TORVEX_DJ_FPCALC (trimmed, when not empty); beside the running
// executable "fpcalc", then the bundled name; in the install's
// "libexec/torvex-dj" folder (beside the executable's folder) "fpcalc", the
// bundled name, "binaries/fpcalc", "binaries/" + bundled name; "fpcalc"
// through PATH. None found: the bare "fpcalc", which then fails to start.
std::filesystem::path resolve_fpcalc_binary();
// The same with the executable's path given (none: unknown).
std::filesystem::path resolve_fpcalc_binary_for(const std::optional<std::filesystem::path>& executable);

// Runs fpcalc -json on the file. Fails with "Audio file does not exist: {}",
// "Failed to execute fpcalc. Set ... or bundle ..." (cannot start), "fpcalc
// failed: {stderr}", "Invalid UTF-8 in fingerprint output", "Failed to parse
// fpcalc JSON response: {output}", "Fingerprint generation failed: {error}",
// "fpcalc did not return a fingerprint", "fpcalc did not return a positive
// duration", the runner's time-out text, or "cancelled".
foundation::Result<FingerprintResult> generate_fingerprint(const std::filesystem::path& audio_file,
                                                           const FingerprintOptions& options = {});

// Runs fpcalc -version; fails only when it cannot be started.
foundation::Result<void> validate_dependencies();

// fpcalc's URL-safe unpadded Base64 as standard Base64 ("+", "/") padded
// with "=" to a multiple of four. Fails for text that is not URL-safe Base64.
foundation::Result<std::string> to_standard_base64(std::string_view fpcalc_fingerprint);

}  // namespace torvex::fingerprint
