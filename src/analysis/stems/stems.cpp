/*
 * Splits a track into stem WAV files, caches them on disk and attaches them to a deck's audio. A
 * separator, either an external program or a stub that writes quieter copies, fills a temporary
 * folder; separate_track_to_cache adds a JSON sidecar and renames the folder into place. Later
 * attach_cached_stems finds that folder through the track path, checks the sidecar against the
 * file and loads the lanes. The process-wide data folder, guarded by a reader-writer lock, must be
 * set before anything can be attached.
 */
#include "stems/stems.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <system_error>

#include "database/database.h"
#include "decode/decode.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/numbers.h"
#include "foundation/os_error.h"
#include "foundation/quote.h"
#include "foundation/sha256.h"
#include "foundation/utf8.h"
#include "process_runner/process_runner.h"
#include "strict_json/strict_json.h"
#include "wav_io/wav_io.h"

namespace torvex::stems {

namespace fs = std::filesystem;
using foundation::Error;
using foundation::Result;

namespace {

Error fs_error(const std::error_code& ec) { return foundation::os_error(ec); }

// The error_code overload makes a missing or unreadable path a plain false instead of an
// exception, so callers can probe paths freely.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows links
}

// Returns a view into the caller's text, valid only as long as that text. The whitespace set is
// fixed, so the locale plays no part.
std::string_view trim(std::string_view s) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool blank(std::string_view s) { return trim(s).empty(); }

// An unsigned decimal with an optional leading "+", nothing else.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With v at 1844674407370955161 a final digit 5 still
    // fits and gives the largest 64-bit value, while a 6 is refused.
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

// "separating chunk N/M" on the separation program's standard error.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_progress(std::string_view line) {
  constexpr std::string_view kPrefix = "separating chunk ";
  // Spaces around the line and around both numbers are tolerated: "separating chunk 3 / 12" gives
  // 3 and 12. The pair is returned as printed, without comparing done with total.
  line = trim(line);
  if (line.size() < kPrefix.size() || line.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  const std::string_view rest = line.substr(kPrefix.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto done = parse_u64(trim(rest.substr(0, slash)));
  const auto total = parse_u64(trim(rest.substr(slash + 1)));
  if (!done || !total) return std::nullopt;
  return std::pair{*done, *total};
}

// The first n characters (code points) of UTF-8 text.
std::string first_chars(const std::string& s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte tells how many bytes a character takes, for instance 2 for 0xC3. This relies
    // on valid UTF-8; the min below only keeps a cut-off last character from running past the end.
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  return s.substr(0, std::min(i, s.size()));
}

std::optional<fs::path> running_executable_dir() {
  std::error_code ec;
  // Linux exposes the running program's path as this link. A failed read merely drops the
  // candidates next to the executable in CliSeparator::resolve.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// The fields CliSeparator::separate takes from the program's manifest.json. The names given in
// describe are the JSON keys, so they must match what the program writes.
struct CrateManifest {
  std::string engine;
  std::string model;
  std::string model_sha256;
  std::uint32_t sample_rate = 0;
  std::uint64_t length_samples = 0;
  double residual_db = 0.0;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("engine", s.engine);
    v("model", s.model);
    v("model_sha256", s.model_sha256);
    v("sample_rate", s.sample_rate);
    v("length_samples", s.length_samples);
    v("residual_db", s.residual_db);
  }
};

// Strict record reading: a JSON object, no repeated known keys, then the
// field rules of foundation's reader (required keys, types, widths).
template <class R>
Result<R> read_strict(std::string_view text) {
  auto doc = strict_json::parse(text);
  if (!doc) return doc.error();
  if (!doc->root.is_object()) {
    try {
      // Called for the exception it throws, whose text becomes the error, so a document that is
      // not an object is reported in the reader's own words.
      foundation::throw_invalid_type(doc->root, "a map");
    } catch (const foundation::JsonReadError& e) {
      return Error(e.what());
    }
  }
  // Repeats are looked for in the parsed document before the record is built, so a doubled field
  // is an error rather than a choice between two values.
  if (const auto key = strict_json::first_repeated(*doc, "", foundation::json_record_keys<R>())) {
    return Error(fmt::format("duplicate field `{}`", *key));
  }
  return foundation::from_json<R>(doc->root);
}

// No value lets the callers fall back on their defaults: the "cli" engine, and the search for the
// program and its model.
std::optional<std::string> setting(const database::Database& db, std::string_view key) {
  auto v = db.get_setting(key);
  if (!v) return std::nullopt;
  return *v;
}

// A deck's decode thread can still look for cached stems while the process
// exits and runs its static destructors: the folder and its lock are made
// once and never destroyed.
std::shared_mutex& data_dir_lock() {
  static auto* lock = new std::shared_mutex;
  return *lock;
}
// Touch this only while holding data_dir_lock(). It is empty until set_data_dir is called.
std::optional<fs::path>& data_dir_slot() {
  static auto* slot = new std::optional<fs::path>;
  return *slot;
}

}  // namespace

// ---- separators -------------------------------------------------------------

Result<CliSeparator> CliSeparator::resolve(const std::optional<std::string>& cli_path,
                                           const std::optional<std::string>& model_path) {
  // Candidates go from most to least specific: the setting, the environment variable, then the
  // places relative to the executable. The first regular file wins, so a configured path that does
  // not exist falls through to the next one.
  std::vector<fs::path> candidates;
  if (cli_path && !blank(*cli_path)) candidates.emplace_back(*cli_path);
  if (const char* env = std::getenv("TORVEX_STEMS_CLI"); env != nullptr) {
    const std::string_view value(env);
    // validate_utf8 yields a value when the text is bad, hence the negation. A variable that is
    // blank or not UTF-8 is passed over without an error.
    if (!blank(value) && !foundation::validate_utf8(value)) candidates.emplace_back(std::string(value));
  }
  if (const auto dir = running_executable_dir()) {
    // Programs shipped with the application are installed to
    // libexec/torvex-dj/ and built beside the executable.
    candidates.push_back(*dir / "../libexec/torvex-dj/torvex-stems");
    candidates.push_back(*dir / "torvex-stems");
  }
  std::optional<fs::path> program;
  for (const auto& c : candidates) {
    if (regular_file(c)) {
      program = c;
      break;
    }
  }
  if (!program) {
    return Error(
        "torvex-stems CLI not found: set the stems.cli_path setting (or TORVEX_STEMS_CLI) to the built binary, "
        "or switch stems.engine to \"null\" for the stub");
  }
  std::optional<fs::path> model;
  // A configured model path is taken as it is, without a look at the disk. Otherwise the model is
  // sought relative to the program found above, and if there is none, separate() leaves out
  // --model.
  if (model_path && !blank(*model_path)) {
    model = fs::path(*model_path);
  } else {
    const fs::path dir = program->parent_path();
    for (const char* rel : {"models/htdemucs.safetensors", "../../models/htdemucs.safetensors"}) {
      if (regular_file(dir / rel)) {
        model = dir / rel;
        break;
      }
    }
  }
  return CliSeparator(*program, model);
}

Result<SeparatedStems> CliSeparator::separate(const fs::path& input, const fs::path& output_dir,
                                              const ProgressFn& progress, const CancelFn& cancel) const {
  // Both callbacks may be empty, so each is tested before it is called.
  const auto cancelled = [&] { return cancel && cancel(); };
  if (cancelled()) return Error(std::string(kCancelled));
  std::error_code ec;
  fs::create_directories(output_dir, ec);
  if (ec) return fs_error(ec);

  process_runner::Command command;
  command.program = program_;
  command.arguments = {"separate", input.string(), "--out", output_dir.string()};
  // Without a model path the option is omitted, which leaves the choice of model to the program.
  if (model_) {
    command.arguments.push_back("--model");
    command.arguments.push_back(model_->string());
  }
  command.time_limit = kTimeLimit;
  command.cancel = cancel;
  // Captured by reference by the line handler below, so it has to outlive the run.
  bool reading = true;
  command.standard_error.on_line = [&](std::string_view line) {
    // After a line that is not text, the rest of the stream is drained but
    // no longer read for progress.
    if (!reading) return;
    if (foundation::validate_utf8(line)) {
      reading = false;
      return;
    }
    if (auto p = parse_progress(line); p && progress) progress(p->first, p->second);
  };
  auto run = process_runner::run(command);
  if (!run) {
    // Cancellation is turned into the module's own kCancelled text, so callers see the same error
    // whether the stop came before, during or after the run.
    if (process_runner::is_cancelled(run.error())) return Error(std::string(kCancelled));
    return Error(run.error().to_string());
  }
  // A cancel that arrives just as the program ends still wins, even over a successful result or a
  // bad exit code.
  if (cancelled()) return Error(std::string(kCancelled));
  if (!run->success()) {
    // Without an exit code the message says "signal" instead of a number.
    return Error(
        fmt::format("torvex-stems exited with {}", run->exit_code ? std::to_string(*run->exit_code) : "signal"));
  }

  const fs::path manifest_path = output_dir / "manifest.json";
  std::ifstream in(manifest_path, std::ios::binary);
  if (!in) return Error(fmt::format("read {}: {}", manifest_path.string(), foundation::os_error_text(errno)));
  std::stringstream text;
  text << in.rdbuf();
  // A failed stream read need not set errno, so the general I/O error stands in for it.
  if (in.bad()) return Error(fmt::format("read {}: {}", manifest_path.string(), foundation::os_error_text(EIO)));
  auto manifest = read_strict<CrateManifest>(text.str());
  if (!manifest) return Error(fmt::format("parse manifest.json: {}", manifest.error().to_string()));

  SeparatedStems result;
  for (std::size_t i = 0; i < kStemNames.size(); ++i) {
    result.files[i] = output_dir / (std::string(kStemNames[i]) + ".wav");
    // A zero exit code and a readable manifest are not enough: each expected stem must exist as a
    // regular file before the result is returned.
    if (!regular_file(result.files[i])) return Error(fmt::format("separator did not produce {}.wav", kStemNames[i]));
  }
  result.residual = manifest->residual_db;
  // Joins engine, model and the first 12 characters of the model's hash as engine:model@hash,
  // short enough to read yet still telling model files apart.
  result.model_detail = manifest->engine + ":" + manifest->model + "@" + first_chars(manifest->model_sha256, 12);
  result.length = manifest->length_samples;
  result.sample_rate = manifest->sample_rate;
  return result;
}

Result<SeparatedStems> NullSeparator::separate(const fs::path& input, const fs::path& output_dir,
                                               const ProgressFn& progress, const CancelFn& cancel) const {
  const auto cancelled = [&] { return cancel && cancel(); };
  const auto report = [&](std::uint64_t done) {
    // The total is fixed at 5: 0 is reported before decoding, k + 1 after each written stem, and 5
    // at the end.
    if (progress) progress(done, 5);
  };
  if (cancelled()) return Error(std::string(kCancelled));
  report(0);
  // Decoding comes before the folder is made, so input that cannot be decoded creates no output
  // folder here.
  auto audio = audio_engine::decode_to_stereo_48k(input);
  if (!audio) return Error("decode failed: " + audio.error().to_string());
  std::error_code ec;
  fs::create_directories(output_dir, ec);
  if (ec) return fs_error(ec);

  const auto& frames = *audio->samples;
  SeparatedStems result;
  for (std::size_t k = 0; k < kStemNames.size(); ++k) {
    if (cancelled()) return Error(std::string(kCancelled));
    wav_io::WavData wav;
    wav.sample_rate = foundation::kSampleRate;
    wav.channels = 2;
    wav.format = wav_io::SampleFormat::Float32;
    wav.samples.reserve(frames.size() * 2);
    for (const auto& f : frames) {
      // Each stem is the full mix at a quarter of its level. Four such lanes add up to the input
      // again: 0.8 becomes 0.2 in each.
      wav.samples.push_back(f.left * 0.25f);
      wav.samples.push_back(f.right * 0.25f);
    }
    result.files[k] = output_dir / (std::string(kStemNames[k]) + ".wav");
    auto written = wav_io::write_wav(result.files[k], wav);
    if (!written) return Error(written.error().to_string());
    report(k + 1);
  }
  report(5);
  // The stub has no residual to measure. sidecar_to_text writes this infinity as null, since JSON
  // has no number for it.
  result.residual = -std::numeric_limits<double>::infinity();
  // Counts stereo frames, not single floats; each WAV holds twice as many sample values.
  result.length = frames.size();
  result.sample_rate = audio->sample_rate;
  return result;
}

Result<std::unique_ptr<StemSeparator>> separator_from_settings(const database::Database& db) {
  // An unset engine means "cli". Any other unknown name is an error rather than a silent fall back
  // to the stub.
  const std::string engine = setting(db, "stems.engine").value_or("cli");
  if (engine == "null") return std::unique_ptr<StemSeparator>(std::make_unique<NullSeparator>());
  if (engine == "cli") {
    auto resolved = CliSeparator::resolve(setting(db, "stems.cli_path"), setting(db, "stems.model_path"));
    if (!resolved) return resolved.error();
    return std::unique_ptr<StemSeparator>(std::make_unique<CliSeparator>(std::move(*resolved)));
  }
  return Error("unknown stems.engine setting: " + foundation::debug_quoted(engine));
}

// ---- sidecar ---------------------------------------------------------------

std::string sidecar_to_text(const StemSidecar& s) {
  std::string out = "{\n";
  // The value must already be JSON text: strings go through text() first, while numbers and null
  // are passed as they are. The last entry must set the flag, or a trailing comma would make the
  // file invalid.
  auto entry = [&](std::string_view key, const std::string& value, bool last = false) {
    out += "  ";
    foundation::append_json_string(out, key);
    out += ": ";
    out += value;
    out += last ? "\n" : ",\n";
  };
  auto text = [](const std::string& v) {
    std::string o;
    foundation::append_json_string(o, v);
    return o;
  };
  entry("schema", std::to_string(s.schema));
  entry("engine", text(s.engine));
  entry("model", text(s.model));
  entry("model_detail", s.model_detail ? text(*s.model_detail) : "null");
  entry("source_path", text(s.source_path));
  entry("source_size", std::to_string(s.source_size));
  entry("source_mtime_ms", s.source_mtime_ms ? std::to_string(*s.source_mtime_ms) : "null");
  entry("sample_rate", std::to_string(s.sample_rate));
  entry("length_samples", std::to_string(s.length_samples));
  // An absent, infinite or NaN residual is written as null, because the strict reader could not
  // parse such a number.
  entry("residual_db", s.residual_db && std::isfinite(*s.residual_db) ? foundation::format_f64(*s.residual_db) : "null",
        true);
  out += "}";
  return out;
}

// Reads the keys sidecar_to_text writes, so a field renamed or added on one side has to follow on
// the other.
Result<StemSidecar> sidecar_from_text(std::string_view text) { return read_strict<StemSidecar>(text); }

// ---- cache -----------------------------------------------------------------

void set_data_dir(const fs::path& dir) {
  std::unique_lock lock(data_dir_lock());
  data_dir_slot() = dir;
}

std::optional<fs::path> data_dir() {
  std::shared_lock lock(data_dir_lock());
  // The copy is made while the shared lock is held, so a later set_data_dir cannot change what the
  // caller received.
  return data_dir_slot();
}

fs::path stems_root(const fs::path& data_dir) { return data_dir / "stems"; }

std::string track_key(const fs::path& track_path) {
  // The key comes from the path as given, not from the content. A moved track, or another spelling
  // of the same path, gets another folder, while an edited file keeps its folder and is caught by
  // the size check.
  return foundation::sha256_hex(foundation::to_utf8_lossy(track_path.string()));
}

fs::path track_stems_dir(const fs::path& stems_root, const fs::path& track_path) {
  return stems_root / track_key(track_path);
}

// Any doubt counts as a cache miss: no sidecar, one that does not parse, a missing stem, or a
// track that is gone or has another size. Callers get no reason, only nullopt.
std::optional<std::pair<fs::path, StemSidecar>> read_valid_sidecar(const fs::path& stems_root,
                                                                   const fs::path& track_path) {
  const fs::path dir = track_stems_dir(stems_root, track_path);
  std::ifstream in(dir / "stems.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto sidecar = sidecar_from_text(text.str());
  if (!sidecar) return std::nullopt;
  for (std::string_view name : kStemNames) {
    if (!regular_file(dir / (std::string(name) + ".wav"))) return std::nullopt;
  }
  struct stat st {};
  if (::stat(track_path.c_str(), &st) != 0) return std::nullopt;
  // The size alone decides whether the track still matches; the recorded modification time is not
  // compared here.
  if (static_cast<std::uint64_t>(st.st_size) != sidecar->source_size) return std::nullopt;
  return std::pair{dir, std::move(*sidecar)};
}

Result<StemSidecar> separate_track_to_cache(const StemSeparator& separator, const fs::path& track_path,
                                            const fs::path& stems_root, const ProgressFn& progress,
                                            const CancelFn& cancel) {
  const fs::path track_dir = track_stems_dir(stems_root, track_path);
  // The temporary folder sits beside the final one, so the closing rename stays within stems_root.
  // Its name is fixed per track, so two separations of the same track must not run at once.
  const fs::path temp_dir = stems_root / (".tmp-" + track_dir.filename().string());
  std::error_code ec;

  // symlink_status does not follow links, so a dangling link left under this name is found and
  // removed too. Leftovers of an interrupted run would otherwise mix with the new stems.
  if (fs::symlink_status(temp_dir, ec).type() != fs::file_type::not_found && !ec) {
    fs::remove_all(temp_dir, ec);
    if (ec) return fs_error(ec);
  }
  fs::create_directories(temp_dir, ec);
  if (ec) return fs_error(ec);

  auto separated = separator.separate(track_path, temp_dir, progress, cancel);
  if (!separated) {
    // The clean-up has its own error code, so the separator's error reaches the caller even if the
    // removal fails.
    std::error_code ignored;
    fs::remove_all(temp_dir, ignored);
    return separated.error();
  }

  // From here to the rename an early return leaves the temporary folder behind; the next
  // separation of this track clears it at the start.
  struct stat st {};
  if (::stat(track_path.c_str(), &st) != 0) return foundation::os_error(errno);

  StemSidecar sidecar;
  sidecar.schema = 1;
  sidecar.engine = separator.engine_id();
  sidecar.model = separator.model_version();
  sidecar.model_detail = separated->model_detail;
  sidecar.residual_db = separated->residual;
  sidecar.sample_rate = separated->sample_rate;
  sidecar.length_samples = separated->length;
  sidecar.source_path = foundation::to_utf8_lossy(track_path.string());
  sidecar.source_size = static_cast<std::uint64_t>(st.st_size);
  // The field is unsigned, so a time before 1970 is left out. Otherwise seconds and nanoseconds
  // become milliseconds: 1 s and 500,000,000 ns give 1500.
  if (st.st_mtim.tv_sec >= 0) {
    sidecar.source_mtime_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                              static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
  }

  {
    std::ofstream out(temp_dir / "stems.json", std::ios::binary | std::ios::trunc);
    if (!out) return foundation::os_error(errno);
    const std::string text = sidecar_to_text(sidecar);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so a write error such as a full disk shows in the check below,
    // before the folder is renamed.
    out.close();
    if (!out) return foundation::os_error(errno ? errno : EIO);
  }

  // A rename cannot replace a folder that has content, so the old one goes first. A reader
  // arriving in between finds no sidecar and treats the track as not cached.
  if (fs::symlink_status(track_dir, ec).type() != fs::file_type::not_found && !ec) {
    fs::remove_all(track_dir, ec);
    if (ec) return fs_error(ec);
  }
  fs::rename(temp_dir, track_dir, ec);
  if (ec) return fs_error(ec);
  return sidecar;
}

audio_engine::DeckAudio attach_cached_stems(audio_engine::DeckAudio audio) {
  const auto dir = data_dir();
  if (!dir) return audio;
  const auto valid = read_valid_sidecar(stems_root(*dir), audio.path);
  if (!valid) return audio;

  // The deck's length is the reference: each lane is brought to exactly this many frames, so one
  // position fits the mix and the stems alike.
  const std::size_t deck_frames = audio.frames();
  audio_engine::DeckStems stems;
  for (std::size_t k = 0; k < kStemNames.size(); ++k) {
    const fs::path file = valid->first / (std::string(kStemNames[k]) + ".wav");
    auto lane = audio_engine::decode_to_stereo_48k(file);
    if (!lane) {
      foundation::log_tagged("stems", "lane decode failed for " + file.string() + ": " + lane.error().to_string() +
                                          " \u2014 playing premixed audio");
      return audio;
    }
    const std::size_t lane_frames = lane->frames();
    // The counts are unsigned, so the smaller is subtracted from the larger to avoid wrapping
    // round.
    const std::size_t diff = lane_frames > deck_frames ? lane_frames - deck_frames : deck_frames - lane_frames;
    // Up to 4096 frames, about 85 ms at 48 kHz, are evened out below. A larger gap rejects all the
    // stems, not just this lane.
    if (diff > 4096) {
      foundation::log_tagged("stems", "lane " + std::string(kStemNames[k]) + " length " + std::to_string(lane_frames) +
                                          " vs deck " + std::to_string(deck_frames) +
                                          " exceeds tolerance \u2014 playing premixed audio");
      return audio;
    }
    if (lane_frames == deck_frames) {
      stems.lanes[k] = lane->samples;
    } else {
      std::vector<audio_engine::StereoFrame> frames;
      frames.reserve(deck_frames);
      if (lane->samples) {
        frames.assign(lane->samples->begin(),
                      lane->samples->begin() + static_cast<std::ptrdiff_t>(std::min(lane_frames, deck_frames)));
      }
      // Cuts or pads at the end only. For a deck of 1000 frames, a lane of 1100 keeps its first
      // 1000 and a lane of 900 gains 100 silent ones.
      frames.resize(deck_frames, audio_engine::StereoFrame{0.0f, 0.0f});
      stems.lanes[k] = audio_engine::make_sample_buffer(std::move(frames));
    }
  }
  // Set only after every lane has passed, so the deck gets either all the stems or, through the
  // earlier returns, its audio unchanged.
  audio.stems = std::move(stems);
  return audio;
}

}  // namespace torvex::stems
