#pragma once

// Stems: separation of a track into vocals, drums, bass and other, and the
// per-track cache that keeps the result.
//
// The cache lives in the data folder's "stems" folder: one folder per track,
// named by the SHA-256 of the track path's text, holding the four stem WAV
// files and the sidecar "stems.json" that says how and from which state of
// the source file they were made. A separation writes into a temporary
// sibling folder and swaps it in only when it is complete, so readers see the
// old cache, none, or the new one, never a half-written folder.
//
// Separators: CliSeparator runs the separation program "torvex-stems" (found
// through the settings, TORVEX_STEMS_CLI, or beside the executable);
// NullSeparator is a stub that writes each stem as a quarter of the input.
//
// Threads: set_data_dir / data_dir guard the process-wide data folder with a
// reader-writer lock; everything else runs on the caller's thread (the
// preparation job separates, the deck-load thread attaches) and blocks on
// file I/O, decoding and the separation program. Progress and cancel
// callbacks are called on the thread that runs the separation.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine_types/engine_types.h"
#include "foundation/result.h"

namespace torvex::database {
class Database;
}

namespace torvex::stems {

// Lane order, used for files, lanes, checks and messages.
inline constexpr std::array<std::string_view, 4> kStemNames = {"vocals", "drums", "bass", "other"};

// The error text of a separation stopped by its caller.
inline constexpr std::string_view kCancelled = "cancelled";

using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;
using CancelFn = std::function<bool()>;

// What a separator leaves in its output folder.
struct SeparatedStems {
  std::optional<double> residual;              // decibels
  std::array<std::filesystem::path, 4> files;  // vocals, drums, bass, other ".wav"
  std::optional<std::string> model_detail;
  std::uint64_t length = 0;       // frames
  std::uint32_t sample_rate = 0;  // Hz
};

class StemSeparator {
 public:
  virtual ~StemSeparator() = default;
  // A constant text naming the implementation.
  virtual std::string engine_id() const = 0;
  // The model's name; constant for an implementation.
  virtual std::string model_version() const = 0;
  // Separates the input into the four stem files inside output_dir. The error
  // text is exactly "cancelled" when cancel answered yes.
  virtual foundation::Result<SeparatedStems> separate(const std::filesystem::path& input,
                                                      const std::filesystem::path& output_dir,
                                                      const ProgressFn& progress, const CancelFn& cancel) const = 0;
};

// Runs the separation program:
//   torvex-stems separate INPUT --out DIR [--model MODEL]
// reading "separating chunk N/M" progress lines from its standard error, then
// "manifest.json" and the four stem files it left in DIR.
class CliSeparator final : public StemSeparator {
 public:
  // How long one separation may take before the program is killed.
  static constexpr std::chrono::hours kTimeLimit{4};

  CliSeparator(std::filesystem::path program, std::optional<std::filesystem::path> model)
      : program_(std::move(program)), model_(std::move(model)) {}

  // Finds the program: the stems.cli_path value, TORVEX_STEMS_CLI, then
  // "../libexec/torvex-dj/torvex-stems" and "torvex-stems" beside the running
  // executable; the first that is a regular file. The model: the given path,
  // else "models/htdemucs.safetensors" or "../../models/htdemucs.safetensors"
  // beside the program, else none. Absent or blank values are skipped.
  static foundation::Result<CliSeparator> resolve(const std::optional<std::string>& cli_path,
                                                  const std::optional<std::string>& model_path);

  std::string engine_id() const override { return "torvex-stems-cli"; }
  std::string model_version() const override { return "demucs-rs:htdemucs-v4"; }
  foundation::Result<SeparatedStems> separate(const std::filesystem::path& input,
                                              const std::filesystem::path& output_dir, const ProgressFn& progress,
                                              const CancelFn& cancel) const override;

  const std::filesystem::path& program() const { return program_; }
  const std::optional<std::filesystem::path>& model() const { return model_; }

 private:
  std::filesystem::path program_;
  std::optional<std::filesystem::path> model_;
};

// Each stem is the decoded input at a quarter of its level, as 32-bit float
// stereo WAV at 48000 Hz; the four add up to the input exactly.
class NullSeparator final : public StemSeparator {
 public:
  std::string engine_id() const override { return "null"; }
  std::string model_version() const override { return "null:identity-quarter-v1"; }
  foundation::Result<SeparatedStems> separate(const std::filesystem::path& input,
                                              const std::filesystem::path& output_dir, const ProgressFn& progress,
                                              const CancelFn& cancel) const override;
};

// The separator the settings choose: "stems.engine" "null" or "cli" (the
// default); for "cli", "stems.cli_path" and "stems.model_path" feed
// CliSeparator::resolve. A database error counts as an absent key.
foundation::Result<std::unique_ptr<StemSeparator>> separator_from_settings(const database::Database& db);

// The record stored as "stems.json".
struct StemSidecar {
  std::uint8_t schema = 1;
  std::string engine;
  std::string model;
  std::optional<std::string> model_detail;
  std::string source_path;
  std::uint64_t source_size = 0;
  std::optional<std::uint64_t> source_mtime_ms;
  std::uint32_t sample_rate = 0;
  std::uint64_t length_samples = 0;
  std::optional<double> residual_db;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("schema", s.schema);
    v("engine", s.engine);
    v("model", s.model);
    v("model_detail", s.model_detail);
    v("source_path", s.source_path);
    v("source_size", s.source_size);
    v("source_mtime_ms", s.source_mtime_ms);
    v("sample_rate", s.sample_rate);
    v("length_samples", s.length_samples);
    v("residual_db", s.residual_db);
  }
};

// The sidecar's file text: two-space indented JSON, keys in order, no final
// line end; a non-finite residual is written as null.
std::string sidecar_to_text(const StemSidecar& sidecar);
// Reads a sidecar strictly: required keys with their types, integers within
// their widths, no repeated keys; unknown keys are ignored.
foundation::Result<StemSidecar> sidecar_from_text(std::string_view text);

// The data folder the deck loads look in; the last call wins.
void set_data_dir(const std::filesystem::path& dir);
std::optional<std::filesystem::path> data_dir();

// data_dir / "stems".
std::filesystem::path stems_root(const std::filesystem::path& data_dir);
// 64 lower-case hex digits: SHA-256 of the path's text (invalid UTF-8 replaced).
std::string track_key(const std::filesystem::path& track_path);
// stems_root / track_key(track_path).
std::filesystem::path track_stems_dir(const std::filesystem::path& stems_root, const std::filesystem::path& track_path);

// The track folder and its sidecar when the track has a valid cache: the
// sidecar reads, the four stem files are regular files and the sidecar's
// source_size equals the track file's size. Never fails: none otherwise.
std::optional<std::pair<std::filesystem::path, StemSidecar>> read_valid_sidecar(
    const std::filesystem::path& stems_root, const std::filesystem::path& track_path);

// Separates the track into a temporary folder beside its track folder,
// writes the sidecar there and swaps it in for the old track folder. The
// separator's error (including "cancelled") is passed on unchanged after the
// temporary folder is removed; file errors are the OS texts.
foundation::Result<StemSidecar> separate_track_to_cache(const StemSeparator& separator,
                                                        const std::filesystem::path& track_path,
                                                        const std::filesystem::path& stems_root,
                                                        const ProgressFn& progress, const CancelFn& cancel);

// The track with its four cached lanes attached (each made exactly as long as
// the track) when the data folder's cache holds a valid entry whose files
// decode to lanes within 4096 frames of the track's length; otherwise the
// track unchanged, with a "[stems]" line on standard error when a lane fails.
// Never fails.
audio_engine::DeckAudio attach_cached_stems(audio_engine::DeckAudio audio);

}  // namespace torvex::stems
