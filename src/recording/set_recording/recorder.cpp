#include "set_recording/recorder.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/ascii.h"
#include "foundation/file_io.h"
#include "foundation/log.h"
#include "foundation/os_error.h"
#include "foundation/thread.h"
#include "foundation/time.h"
#include "foundation/unicode.h"
#include "foundation/utf8.h"
#include "foundation/worker_group.h"
#include "process_runner/process_runner.h"
#include "set_recording/chapter_docs.h"
#include "set_recording/detail/id3.h"
#include "set_recording/detail/locked_file.h"
#include "set_recording/detail/wav_writer.h"
#include "set_recording/markers.h"

namespace torvex::set_recording {
namespace {

using chapters::Chapter;
using chapters::ChapterKind;
using nlohmann::json;

constexpr std::uint64_t kWriterBatchFrames = 48000;
constexpr auto kWriterIdle = std::chrono::milliseconds(15);
// How often the writer rewrites the header sizes of the growing file, so
// that a set whose process is killed reads back nearly whole.
constexpr auto kHeaderSyncEvery = std::chrono::seconds(1);
constexpr std::string_view kAacProgram = "/usr/bin/ffmpeg";

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

RecError fail(std::string message) { return RecError(std::move(message)); }

std::string path_text(const std::filesystem::path& p) { return foundation::to_utf8_lossy(p.native()); }

std::string trimmed(std::string_view s) { return std::string(foundation::trim_unicode_space(s)); }

bool is_blank(std::string_view s) { return foundation::trim_unicode_space(s).empty(); }

std::string format_tm(const char* pattern, const std::tm& tm) {
  std::array<char, 64> buf{};
  const std::size_t n = std::strftime(buf.data(), buf.size(), pattern, &tm);
  return std::string(buf.data(), n);
}

std::string local_time_text(std::time_t t, const char* pattern) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return format_tm(pattern, tm);
}

// "%Y-%m-%d" of a UTC instant in milliseconds; empty when out of range.
std::string utc_date_of_ms(std::int64_t ms) {
  const std::int64_t secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return {};
  if (tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999) return {};
  return format_tm("%Y-%m-%d", tm);
}

std::string new_uuid_v4() {
  std::random_device rd;
  std::array<std::uint8_t, 16> b{};
  for (std::size_t i = 0; i < b.size(); i += 4) {
    const std::uint32_t v = rd();
    for (std::size_t k = 0; k < 4; ++k) b[i + k] = static_cast<std::uint8_t>((v >> (8 * k)) & 0xFF);
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

// ---- writer thread -------------------------------------------------------

struct WriterOutcome {
  std::uint64_t frames = 0;
  std::optional<std::string> error;
};

// A set its writer ended because the file could not be written (a full
// disk, a size limit, an I/O error): the error, the frames that the file
// keeps and when it happened.
struct WriterFailure {
  std::string error;
  std::uint64_t frames_kept = 0;
  std::int64_t failed_at_ms = 0;
};

// Set by the writer thread, read by status and stop on control threads.
class WriterState {
 public:
  void set_failure(WriterFailure f) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(f);
  }
  std::optional<WriterFailure> failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<WriterFailure> failure_;
};

// What the writer thread owns besides the WAV writer: enough to end the set
// on its own when the file fails.
struct WriterContext {
  std::shared_ptr<ring::CaptureTap> tap;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<WriterState> state;
  std::optional<database::Database> db;
  std::string session_id;
  std::filesystem::path partial_path;
};

struct WriterHandle {
  WriterHandle() = default;
  WriterHandle(WriterHandle&&) noexcept = default;
  WriterHandle& operator=(WriterHandle&&) noexcept = default;
  // A set still running when the process ends: the writer owns everything it
  // touches, so it is left to run out instead of terminating the process.
  ~WriterHandle() {
    if (thread.joinable()) thread.detach();
  }
  std::thread thread;
  std::shared_ptr<std::optional<WriterOutcome>> outcome;
};

// Disarms the tap when `session_id` is still the running set; a set already
// taken out by a stop is disarmed by the stop, and the tap may by then
// belong to the next set. Defined with the running-set slot below.
void disarm_if_running(const std::string& session_id, ring::CaptureTap& tap);

// The writer's first failed write ends the set at once: nothing more is
// captured, the file keeps what reached it as a readable WAV, the status
// shows the error and the session row is marked failed, naming the file.
// The stop that follows only collects the chapters.
void end_failed_set(WriterContext& ctx, detail::Wav24Writer& wav, WriterOutcome& out, std::string error) {
  disarm_if_running(ctx.session_id, *ctx.tap);
  if (auto kept = wav.salvage()) {
    out.frames = *kept;
  } else {
    foundation::log_tagged("recording", fmt::format("cannot complete the header of {}: {}", ctx.partial_path.string(),
                                                    kept.error().to_string()));
  }
  out.error = error;
  const std::int64_t now = foundation::now_unix_ms();
  // The row first, so that whoever sees the failure in the status finds it
  // in the row too; the file's place before the status, for the same
  // reason. Failures here cannot be reported better than the set's own error.
  if (ctx.db) {
    (void)ctx.db->recording_set_output_path(ctx.session_id, path_text(ctx.partial_path));
    (void)ctx.db->recording_mark_failed(
        ctx.session_id, now, static_cast<std::int64_t>(chapters::frames_to_ms(out.frames)),
        static_cast<std::int64_t>(out.frames), static_cast<std::int64_t>(ctx.tap->frames_dropped()), error);
  }
  ctx.state->set_failure(WriterFailure{error, out.frames, now});
}

void run_writer(WriterContext& ctx, detail::Wav24Writer& wav, WriterOutcome& out) {
  ring::CaptureTap& tap = *ctx.tap;
  std::vector<float> batch(kWriterBatchFrames * 2);
  auto last_sync = std::chrono::steady_clock::now();
  for (;;) {
    const std::uint64_t n = tap.drain(batch, kWriterBatchFrames);
    if (n > 0) {
      if (auto w = wav.write_frames(std::span<const float>(batch.data(), n * 2)); !w) {
        end_failed_set(ctx, wav, out, "wav write: " + w.error().to_string());
        return;
      }
      out.frames += n;
    }
    if (const auto now = std::chrono::steady_clock::now(); now - last_sync >= kHeaderSyncEvery) {
      if (auto synced = wav.sync_header(); !synced) {
        end_failed_set(ctx, wav, out, "wav write: " + synced.error().to_string());
        return;
      }
      last_sync = now;
    }
    if (n > 0) continue;
    if (ctx.stop_flag->load(std::memory_order_acquire) && !tap.is_active() && tap.frames_pending() == 0) break;
    std::this_thread::sleep_for(kWriterIdle);
  }
  if (auto f = wav.finish(); !f) out.error = "wav finalize: " + f.error().to_string();
}

WriterHandle spawn_writer(WriterContext context, detail::Wav24Writer writer) {
  WriterHandle h;
  h.outcome = std::make_shared<std::optional<WriterOutcome>>();
  auto wav = std::make_shared<detail::Wav24Writer>(std::move(writer));
  auto ctx = std::make_shared<WriterContext>(std::move(context));
  // A writer that fails unexpectedly leaves no outcome: the stop reports it as failed.
  h.thread = foundation::start_thread("torvex-record-writer",
                                      [ctx = std::move(ctx), wav = std::move(wav), outcome = h.outcome] {
                                        WriterOutcome out;
                                        run_writer(*ctx, *wav, out);
                                        *outcome = std::move(out);
                                      });
  return h;
}

// ---- the running set -----------------------------------------------------

struct ActiveRecording {
  explicit ActiveRecording(database::Database handle) : db(std::move(handle)) {}
  std::string session_id;
  std::string title;
  std::filesystem::path partial_path;
  std::filesystem::path output_path;
  std::string recorded_date;
  std::shared_ptr<ring::CaptureTap> tap;
  database::Database db;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<WriterState> writer_state;
  WriterHandle writer;
  // The set's file, locked from its creation until the session row is
  // final: the mark of a live set (see recover_interrupted_sessions). Kept
  // open, it also keeps the audio when the file's name is removed.
  std::optional<detail::LockedFile> file;
  std::int64_t started_at_ms = 0;
  RecordFormat format = RecordFormat::Wav;
};

std::mutex& active_mutex() {
  static std::mutex m;
  return m;
}
std::optional<ActiveRecording>& active_slot() {
  static std::optional<ActiveRecording> slot;
  return slot;
}

void disarm_if_running(const std::string& session_id, ring::CaptureTap& tap) {
  std::lock_guard lock(active_mutex());
  if (active_slot() && active_slot()->session_id == session_id) tap.end();
}

bool is_running_here(std::string_view session_id) {
  std::lock_guard lock(active_mutex());
  return active_slot() && active_slot()->session_id == session_id;
}

// Titles of track chapters stamped without one, from the library.
void name_chapters(const database::Database& db, std::vector<Chapter>& list) {
  for (Chapter& c : list) {
    if (c.kind != ChapterKind::Track || !c.title.empty()) continue;
    if (!c.track_path) {
      c.title = c.source == "record_start" ? "Set start" : "Untitled track";
      continue;
    }
    const std::filesystem::path p(*c.track_path);
    auto track = db.get_track_by_path(*c.track_path);
    if (!track || !track.value()) {
      c.title = file_stem_of(p);
      continue;
    }
    const models::Track& t = *track.value();
    c.title = is_blank(t.title) ? file_stem_of(p) : t.title;
    if (!is_blank(t.artist)) c.artist = trimmed(t.artist);
  }
}

void store_chapters(const database::Database& db, const std::string& session_id, const std::vector<Chapter>& list) {
  for (const Chapter& c : list) (void)db.recording_add_chapter(session_id, c);
}

// A private folder under the system's temporary folder, for the audio of a
// set that has nowhere else to go.
RecResult<std::filesystem::path> private_temp_folder() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(foundation::os_error(ec).to_string());
  std::string pattern = (base / "torvex-recording-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(foundation::os_error(errno).to_string());
  return std::filesystem::path(pattern);
}

// Where the audio of a set whose stop cannot finish is, making sure that it
// is somewhere. The file under its partial or final name when it is still
// there. Otherwise its name was removed while the set ran (its folder
// deleted) and the audio lives only in the descriptor the set holds: it is
// copied out, to its final name in the folder made again, or failing that
// into a private temporary folder, and the copy's lock replaces the old one.
// The error says why no copy could be made.
RecResult<std::filesystem::path> keep_audio(ActiveRecording& a) {
  std::error_code ec;
  if (!a.file) {
    if (std::filesystem::is_regular_file(a.partial_path, ec)) return a.partial_path;
    return fail(std::string("the recording's file is gone"));
  }
  if (a.file->is_at(a.partial_path)) return a.partial_path;
  if (a.file->is_at(a.output_path)) return a.output_path;

  std::filesystem::create_directories(a.output_path.parent_path(), ec);
  auto copy = a.file->copy_to(a.output_path);
  if (copy) {
    a.file = std::move(*copy);
    return a.output_path;
  }
  const std::string why = fmt::format("{}: {}", a.output_path.string(), copy.error().to_string());
  auto folder = private_temp_folder();
  if (!folder) return fail(fmt::format("{}; temporary folder: {}", why, folder.error().message));
  const std::filesystem::path spare = *folder / a.output_path.filename();
  copy = a.file->copy_to(spare);
  if (!copy) {
    std::filesystem::remove(*folder, ec);
    return fail(fmt::format("{}; {}: {}", why, spare.string(), copy.error().to_string()));
  }
  a.file = std::move(*copy);
  return spare;
}

// How a failed stop's error mentions a file that keeps the audio (a loss is
// always said).
enum class NamePlace { InError, InRowOnly };

// A stop that cannot finish: the captured audio is kept (keep_audio), the
// session is marked failed with the reason, points at the file that holds
// the audio, and keeps its chapters, so it neither stays "recording" for ever
// nor loses what was recorded or collected. Audio that nothing could keep
// (its folder gone and no copy possible) goes with the set's file once the
// stop lets go of it: the error says that it is lost. Database failures here
// cannot be reported any better than the error being returned.
std::string fail_stop(ActiveRecording& a, const std::vector<Chapter>& list, std::uint64_t frames, std::uint64_t dropped,
                      std::string error, NamePlace name_place) {
  auto where = keep_audio(a);
  if (!where) {
    error += fmt::format("; the recording's audio is lost: {}", where.error().message);
  } else if (name_place == NamePlace::InError) {
    error += fmt::format("; the recording is kept at {}", path_text(*where));
  }
  std::int64_t stopped_at_ms = foundation::now_unix_ms();
  if (auto failure = a.writer_state->failure()) stopped_at_ms = failure->failed_at_ms;
  store_chapters(a.db, a.session_id, list);
  // The row may name the partial file (a writer that failed): it follows
  // the audio wherever that went.
  if (where) (void)a.db.recording_set_output_path(a.session_id, path_text(*where));
  (void)a.db.recording_mark_failed(a.session_id, stopped_at_ms,
                                   static_cast<std::int64_t>(chapters::frames_to_ms(frames)),
                                   static_cast<std::int64_t>(frames), static_cast<std::int64_t>(dropped), error);
  return error;
}

void make_aac_copy(database::Database db, std::string session_id, std::filesystem::path wav_path, std::string title) {
  std::filesystem::path m4a = wav_path;
  m4a.replace_extension("m4a");
  process_runner::Command cmd;
  cmd.program = std::string(kAacProgram);
  // "file:" keeps paths from being read as options or protocol URLs.
  cmd.arguments = {"-nostdin",
                   "-hide_banner",
                   "-loglevel",
                   "error",
                   "-y",
                   "-i",
                   "file:" + wav_path.string(),
                   "-map",
                   "0:a",
                   "-map_metadata",
                   "-1",
                   "-map_chapters",
                   "-1",
                   "-c:a",
                   "aac",
                   "-b:a",
                   "256k",
                   "-metadata",
                   "title=" + title,
                   "-metadata",
                   "artist=Torvex DJ",
                   "-f",
                   "mp4",
                   "file:" + m4a.string()};
  cmd.time_limit = std::chrono::hours(2);
  cmd.standard_error.capture = true;
  auto exit = process_runner::run(cmd);
  if (!exit) {
    (void)db.recording_set_aac(session_id, std::nullopt, "ffmpeg launch: " + exit.error().to_string());
    return;
  }
  if (!exit->success()) {
    std::string err = trimmed(foundation::to_utf8_lossy(exit->standard_error));
    if (err.empty()) err = exit->describe();
    (void)db.recording_set_aac(session_id, std::nullopt, "ffmpeg failed: " + err);
    return;
  }
  (void)db.recording_set_aac(session_id, path_text(m4a), std::nullopt);
}

void spawn_aac(database::Database db, std::string session_id, std::filesystem::path wav_path, std::string title) {
  // An exit ends the encoder (the runner kills a stopping worker's child)
  // and waits for the thread to note the copy as failed.
  static auto* const encoders = new foundation::WorkerGroup("record-aac");  // NOLINT: intentionally leaked
  try {
    (void)encoders->start(
        "torvex-record-aac",
        [db = std::move(db), id = std::move(session_id), wav = std::move(wav_path), t = std::move(title)](
            std::stop_token) mutable { make_aac_copy(std::move(db), std::move(id), std::move(wav), std::move(t)); });
  } catch (...) {
    // No thread: the set has no AAC copy, as when ffmpeg cannot start.
  }
}

bool taken_stem(const std::filesystem::path& dir, const std::string& stem) {
  std::error_code ec;
  for (const char* ext : {".wav", ".wav.partial", ".cue", ".tracklist.txt", ".m4a"}) {
    if (std::filesystem::exists(dir / (stem + ext), ec)) return true;
  }
  return false;
}

}  // namespace

// ---- formats, names, folders --------------------------------------------

std::optional<RecordFormat> parse_record_format(std::string_view text) {
  const std::string s = foundation::ascii_lower(trimmed(text));
  if (s.empty() || s == "wav") return RecordFormat::Wav;
  if (s == "aac" || s == "m4a" || s == "wav+aac" || s == "wav_aac") return RecordFormat::WavAac;
  return std::nullopt;
}

std::string_view to_string(RecordFormat format) noexcept { return format == RecordFormat::WavAac ? "wav+aac" : "wav"; }

std::string file_stem_of(const std::filesystem::path& path) {
  if (!path.has_filename()) return path_text(path);
  return path_text(path.stem());
}

std::filesystem::path resolve_output_dir(const database::Database& db,
                                         const std::optional<std::filesystem::path>& explicit_dir,
                                         const std::filesystem::path& data_dir) {
  if (explicit_dir) return *explicit_dir;
  auto setting = db.get_setting("recording.directory");
  if (setting && setting.value() && !is_blank(*setting.value())) return trimmed(*setting.value());
  return data_dir / "Recordings";
}

std::optional<OpeningDeck> choose_opening_deck(const EngineRecordingView& engine) {
  const EngineDeckView* chosen = nullptr;
  const char* letter = nullptr;
  if (engine.deck_a.playing) {
    chosen = &engine.deck_a;
    letter = "a";
    if (engine.deck_b.playing && engine.deck_a.volume < engine.deck_b.volume) {
      chosen = &engine.deck_b;
      letter = "b";
    }
  } else if (engine.deck_b.playing) {
    chosen = &engine.deck_b;
    letter = "b";
  }
  if (chosen == nullptr || !chosen->track_path) return std::nullopt;
  return OpeningDeck{letter, *chosen->track_path};
}

// ---- start ---------------------------------------------------------------

RecResult<json> start_engine_recording(const database::Database& db, const std::filesystem::path& data_dir,
                                       RecordStartOptions options, const std::optional<EngineRecordingView>& engine) {
  if (!engine || !engine->tap) return fail(std::string("realtime engine not initialized"));
  if (!options.output_dir) options.output_dir = resolve_output_dir(db, std::nullopt, data_dir);
  return start_session(engine->tap, db, options, choose_opening_deck(*engine));
}

RecResult<json> start_session(std::shared_ptr<ring::CaptureTap> tap, const database::Database& db,
                              const RecordStartOptions& options, const std::optional<OpeningDeck>& opening) {
  std::lock_guard lock(active_mutex());
  auto& slot = active_slot();
  if (slot) {
    if (auto failure = slot->writer_state->failure()) {
      return fail(fmt::format("recording failed ({}) \u2014 call record_stop first", failure->error));
    }
    return fail(std::string("already recording \u2014 call record_stop first"));
  }

  RecordFormat format = RecordFormat::Wav;
  if (options.format) {
    auto f = parse_record_format(*options.format);
    if (!f) return fail(fmt::format("format must be 'wav' or 'wav+aac' (got '{}')", *options.format));
    format = *f;
  } else if (auto stored = db.get_setting("recording.format"); stored && stored.value()) {
    format = parse_record_format(*stored.value()).value_or(RecordFormat::Wav);
  }

  if (!options.output_dir) return fail(std::string("no output directory resolved"));
  const std::filesystem::path dir = *options.output_dir;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec)
    return fail(fmt::format("cannot create recordings dir {}: {}", dir.string(), foundation::os_error(ec).to_string()));

  const std::time_t now = std::time(nullptr);
  std::string title = options.title && !is_blank(*options.title) ? trimmed(*options.title)
                                                                 : "Torvex DJ Set " + local_time_text(now, "%Y-%m-%d");
  // Two sets started within the same second would share a name, and the
  // second would truncate or replace the first one's files: such a set
  // gets " (2)", " (3)" ... after the time.
  const std::string base_stem = "Torvex Set " + local_time_text(now, "%Y-%m-%d %H-%M-%S");
  std::string stem = base_stem;
  for (int n = 2; taken_stem(dir, stem); ++n) stem = fmt::format("{} ({})", base_stem, n);
  const std::filesystem::path output_path = dir / (stem + ".wav");
  const std::filesystem::path partial_path = dir / (stem + ".wav.partial");

  auto wav = detail::Wav24Writer::create(partial_path);
  if (!wav) return fail(fmt::format("cannot create {}: {}", partial_path.string(), wav.error().to_string()));
  // Locked before the session row exists, so that no start-up of another
  // process ever takes this set for one left behind.
  std::optional<detail::LockedFile> file;
  if (auto opened = detail::LockedFile::open(partial_path, detail::LockedFile::Access::ReadOnly)) {
    if (auto locked = opened->try_lock(); !locked) {
      foundation::log_tagged("recording", fmt::format("cannot lock {}: {} (another start-up cannot tell it is live)",
                                                      partial_path.string(), locked.error().to_string()));
    }
    file = std::move(*opened);
  }

  const std::string session_id = new_uuid_v4();
  const std::int64_t started_at_ms = foundation::now_unix_ms();
  if (auto ins = db.recording_insert_session(session_id, title, path_text(output_path), to_string(format), 48000, 24,
                                             started_at_ms);
      !ins) {
    return fail("session store: " + ins.error().to_string());
  }

  tap->begin();
  markers::session_begin(tap);
  if (opening) markers::stamp_opening(opening->first, opening->second);

  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto writer_state = std::make_shared<WriterState>();
  WriterHandle writer;
  try {
    writer = spawn_writer(WriterContext{tap, stop_flag, writer_state, db, session_id, partial_path}, std::move(*wav));
  } catch (const std::system_error& e) {
    // Without its writer the set cannot run: undo the start and leave the
    // row marked failed rather than "recording".
    tap->end();
    (void)markers::session_take();
    std::string error = std::string("cannot start writer thread: ") + e.what();
    (void)db.recording_mark_failed(session_id, foundation::now_unix_ms(), 0, 0, 0, error);
    return fail(std::move(error));
  }

  ActiveRecording a(db);
  a.session_id = session_id;
  a.title = title;
  a.partial_path = partial_path;
  a.output_path = output_path;
  a.recorded_date = utc_date_of_ms(started_at_ms);
  a.tap = tap;
  a.stop_flag = stop_flag;
  a.writer_state = writer_state;
  a.writer = std::move(writer);
  a.file = std::move(file);
  a.started_at_ms = started_at_ms;
  a.format = format;
  slot = std::move(a);

  return json{{"bit_depth", 24},
              {"format", to_string(format)},
              {"ok", true},
              {"output_path", path_text(output_path)},
              {"sample_rate", 48000},
              {"session_id", session_id},
              {"started_at_ms", started_at_ms}};
}

// ---- stop ----------------------------------------------------------------

RecResult<json> stop() { return stop_with_title(std::nullopt); }

RecResult<json> stop_with_title(const std::optional<std::string>& new_title) {
  std::optional<ActiveRecording> taken;
  {
    std::lock_guard lock(active_mutex());
    taken = std::move(active_slot());
    active_slot().reset();
  }
  if (!taken) return fail(std::string("not recording"));
  ActiveRecording& a = *taken;

  if (new_title && !is_blank(*new_title)) {
    a.title = trimmed(*new_title);
    (void)a.db.recording_set_title(a.session_id, a.title);
  }

  a.tap->end();
  a.stop_flag->store(true, std::memory_order_release);
  a.writer.thread.join();
  const std::uint64_t dropped = a.tap->frames_dropped();

  std::vector<Chapter> list = markers::session_take();
  name_chapters(a.db, list);

  if (!*a.writer.outcome) return fail(fail_stop(a, list, 0, dropped, "writer thread panicked", NamePlace::InRowOnly));
  const WriterOutcome& outcome = **a.writer.outcome;
  const std::uint64_t frames = outcome.frames;
  if (outcome.error) return fail(fail_stop(a, list, frames, dropped, *outcome.error, NamePlace::InRowOnly));
  const std::uint64_t duration_ms = chapters::frames_to_ms(frames);

  json id3_error = nullptr;
  if (auto tagged = detail::embed_id3(a.partial_path, a.title, list, duration_ms); !tagged) {
    id3_error = "id3 embed: " + tagged.error().to_string();
  }

  std::error_code ec;
  std::filesystem::rename(a.partial_path, a.output_path, ec);
  if (ec) {
    return fail(fail_stop(a, list, frames, dropped, "finalize rename: " + foundation::os_error(ec).to_string(),
                          NamePlace::InError));
  }

  std::filesystem::path cue_path = a.output_path;
  cue_path.replace_extension("cue");
  std::filesystem::path txt_path = a.output_path;
  txt_path.replace_extension("tracklist.txt");
  const std::string cue = cue_sheet(a.title, path_text(a.output_path.filename()), list, a.recorded_date);
  const std::string txt = youtube_txt(a.title, list, a.recorded_date);
  json sidecar_error = nullptr;
  if (auto w = foundation::write_file(cue_path, as_bytes(cue)); !w) {
    sidecar_error = "cue write: " + w.error().to_string();
  }
  if (auto w = foundation::write_file(txt_path, as_bytes(txt)); !w && sidecar_error.is_null()) {
    sidecar_error = "txt write: " + w.error().to_string();
  }

  const std::int64_t stopped_at_ms = foundation::now_unix_ms();
  store_chapters(a.db, a.session_id, list);
  if (auto done = a.db.recording_mark_complete(a.session_id, stopped_at_ms, static_cast<std::int64_t>(duration_ms),
                                               static_cast<std::int64_t>(frames), static_cast<std::int64_t>(dropped),
                                               "complete");
      !done) {
    std::string error = "session store: " + done.error().to_string();
    (void)a.db.recording_mark_failed(a.session_id, stopped_at_ms, static_cast<std::int64_t>(duration_ms),
                                     static_cast<std::int64_t>(frames), static_cast<std::int64_t>(dropped), error);
    return fail(std::move(error));
  }

  json aac = nullptr;
  if (a.format == RecordFormat::WavAac) {
    try {
      spawn_aac(a.db, a.session_id, a.output_path, a.title);
    } catch (...) {
      // A copy that cannot start leaves the row without AAC path or error.
    }
    aac = "encoding";
  }

  std::size_t track_count = 0;
  std::size_t marker_count = 0;
  for (const Chapter& c : list) (c.kind == ChapterKind::Track ? track_count : marker_count)++;

  return json{{"aac", aac},
              {"chapters", track_count},
              {"cue_path", path_text(cue_path)},
              {"dropped_frames", dropped},
              {"duration_ms", duration_ms},
              {"frames", frames},
              {"id3_error", id3_error},
              {"markers", marker_count},
              {"ok", true},
              {"output_path", path_text(a.output_path)},
              {"session_id", a.session_id},
              {"sidecar_error", sidecar_error},
              {"title", a.title},
              {"txt_path", path_text(txt_path)}};
}

// ---- catalogue -----------------------------------------------------------

json chapter_json(const Chapter& c) {
  return json{{"artist", c.artist ? json(*c.artist) : json(nullptr)},
              {"deck", c.deck ? json(*c.deck) : json(nullptr)},
              {"kind", chapters::to_string(c.kind)},
              {"source", c.source},
              {"start_ms", c.start_ms},
              {"title", c.title}};
}

json status() {
  std::lock_guard lock(active_mutex());
  const auto& slot = active_slot();
  if (!slot) return json{{"is_recording", false}};
  const ActiveRecording& a = *slot;
  if (auto failure = a.writer_state->failure()) {
    // Ended by its writer: nothing more is recorded; the file keeps what it holds.
    return json{{"chapter_count", markers::stamp_count()},
                {"dropped_frames", a.tap->frames_dropped()},
                {"elapsed_ms", chapters::frames_to_ms(failure->frames_kept)},
                {"error", failure->error},
                {"format", to_string(a.format)},
                {"frames", failure->frames_kept},
                {"is_recording", false},
                {"level", 0.0},
                {"output_path", path_text(a.partial_path)},
                {"session_id", a.session_id},
                {"started_at_ms", a.started_at_ms},
                {"status", "failed"},
                {"title", a.title}};
  }
  const std::uint64_t frames = a.tap->frames_captured();
  const float level = a.tap->level();
  return json{{"chapter_count", markers::stamp_count()},
              {"dropped_frames", a.tap->frames_dropped()},
              {"elapsed_ms", chapters::frames_to_ms(frames)},
              {"format", to_string(a.format)},
              {"frames", frames},
              {"is_recording", true},
              {"level", std::isfinite(level) ? json(static_cast<double>(level)) : json(nullptr)},
              {"output_path", path_text(a.output_path)},
              {"session_id", a.session_id},
              {"started_at_ms", a.started_at_ms},
              {"title", a.title}};
}

RecResult<json> sessions(const database::Database& db, std::uint32_t limit) {
  auto rows = db.recording_sessions(limit);
  if (!rows) return fail("session store: " + rows.error().to_string());
  json list = json::array();
  for (const auto& r : *rows) list.push_back(r.to_json());
  return json{{"count", rows->size()}, {"sessions", std::move(list)}};
}

namespace {

RecResult<RecordingSessionRow> read_session(const database::Database& db, std::string_view id) {
  auto row = db.recording_session(id);
  if (!row) return fail("session store: " + row.error().to_string());
  if (!*row) return fail("unknown recording session: " + std::string(id));
  return std::move(**row);
}

}  // namespace

RecResult<json> session_detail(const database::Database& db, std::string_view session_id) {
  auto row = read_session(db, session_id);
  if (!row) return row.error();
  auto list = db.recording_chapters(session_id);
  if (!list) return fail("session store: " + list.error().to_string());
  json out = row->to_json();
  json chapters = json::array();
  for (const Chapter& c : *list) chapters.push_back(chapter_json(c));
  out["chapters"] = std::move(chapters);
  return out;
}

RecResult<std::string> tracklist_txt(const database::Database& db, std::string_view session_id) {
  auto row = read_session(db, session_id);
  if (!row) return row.error();
  auto list = db.recording_chapters(session_id);
  if (!list) return fail("session store: " + list.error().to_string());
  return youtube_txt(row->title, *list, utc_date_of_ms(row->started_at_ms));
}

RecResult<json> delete_session(const database::Database& db, std::string_view session_id, bool delete_files) {
  {
    std::lock_guard lock(active_mutex());
    if (active_slot() && active_slot()->session_id == session_id) {
      return fail(std::string("session is currently recording \u2014 stop it first"));
    }
  }
  auto row = read_session(db, session_id);
  if (!row) return row.error();

  json deleted = json::array();
  if (delete_files) {
    const std::filesystem::path wav(row->output_path);
    std::vector<std::filesystem::path> files{wav};
    std::filesystem::path cue = wav;
    files.push_back(cue.replace_extension("cue"));
    std::filesystem::path txt = wav;
    files.push_back(txt.replace_extension("tracklist.txt"));
    if (row->aac_path) files.emplace_back(*row->aac_path);
    // The growing file of a set whose stop did not finish.
    std::filesystem::path partial = wav;
    files.push_back(partial += ".partial");
    for (const auto& f : files) {
      std::error_code ec;
      if (std::filesystem::is_regular_file(f, ec) && std::filesystem::remove(f, ec)) deleted.push_back(path_text(f));
    }
  }
  if (auto del = db.recording_delete(session_id); !del) return fail("session store: " + del.error().to_string());
  return json{{"deleted_files", std::move(deleted)}, {"ok", true}, {"session_id", std::string(session_id)}};
}

// ---- sets left behind ----------------------------------------------------

namespace {

// Milliseconds since 1970 of the file's last change: about when its process
// stopped writing it.
std::optional<std::int64_t> modified_at_ms(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

std::optional<RecoveredSession> recover_session(const database::Database& db, const RecordingSessionRow& row) {
  if (is_running_here(row.id)) return std::nullopt;
  const std::filesystem::path final_path(row.output_path);
  const std::filesystem::path partial_path = final_path.string() + ".partial";
  std::error_code ec;
  std::filesystem::path current;
  if (std::filesystem::is_regular_file(partial_path, ec)) {
    current = partial_path;
  } else if (std::filesystem::is_regular_file(final_path, ec)) {
    current = final_path;  // ended between the rename and the row's last update
  } else {
    // Nothing to keep; and a live set whose folder was removed looks the
    // same from here, so the row is left to its owner.
    return std::nullopt;
  }

  auto file = detail::LockedFile::open(current, detail::LockedFile::Access::ReadWrite);
  if (!file) {
    foundation::log_tagged(
        "recording", fmt::format("cannot open {} of set {}: {}", current.string(), row.id, file.error().to_string()));
    return std::nullopt;
  }
  auto locked = file->try_lock();
  if (!locked) {
    foundation::log_tagged("recording", fmt::format("cannot lock {} of set {}: {}; left as it is", current.string(),
                                                    row.id, locked.error().to_string()));
    return std::nullopt;
  }
  if (!*locked) return std::nullopt;  // a live set of another process
  // Under the lock: another start-up may have recovered it meanwhile.
  if (auto fresh = db.recording_session(row.id); !fresh || !*fresh || (*fresh)->status != "recording") {
    return std::nullopt;
  }

  auto frames = detail::repair_wav24(file->fd());
  const std::int64_t stopped_at_ms = modified_at_ms(file->fd()).value_or(foundation::now_unix_ms());
  std::filesystem::path where = current;
  if (frames && current == partial_path && !std::filesystem::exists(final_path, ec)) {
    std::filesystem::rename(partial_path, final_path, ec);
    if (!ec) where = final_path;
  }
  std::string error = "recording interrupted: the process ended before the set was stopped; ";
  error += frames ? fmt::format("the recording is kept at {}", path_text(where))
                  : fmt::format("{} is left as it is: {}", path_text(where), frames.error().to_string());
  const std::uint64_t kept = frames ? *frames : 0;
  if (where != final_path) (void)db.recording_set_output_path(row.id, path_text(where));
  if (auto marked =
          db.recording_mark_failed(row.id, stopped_at_ms, static_cast<std::int64_t>(chapters::frames_to_ms(kept)),
                                   static_cast<std::int64_t>(kept), row.dropped_frames, error);
      !marked) {
    foundation::log_tagged("recording", fmt::format("set {}: session store: {}", row.id, marked.error().to_string()));
    return std::nullopt;
  }
  foundation::log_tagged("recording", fmt::format("set {} was left recording by an ended process: {}", row.id, error));
  return RecoveredSession{row.id, where, kept};
}

}  // namespace

RecResult<std::vector<RecoveredSession>> recover_interrupted_sessions(const database::Database& db) {
  auto rows = db.recording_sessions_in_status("recording");
  if (!rows) return fail("session store: " + rows.error().to_string());
  std::vector<RecoveredSession> recovered;
  for (const RecordingSessionRow& row : *rows) {
    if (auto r = recover_session(db, row)) recovered.push_back(std::move(*r));
  }
  return recovered;
}

}  // namespace torvex::set_recording
