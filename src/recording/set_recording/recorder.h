#pragma once

// Recording a live set: start, the writer thread, stop, and the catalogue of
// recorded sets.
//
// At most one set records at a time in the process; it lives in one slot
// behind a mutex (the "active" lock). Starts, stops and status reads take it;
// a start holds it for its whole run, a stop only to take the set out. The
// active lock is always taken before the marker collector's lock.
//
// The writer thread ("torvex-record-writer") is the ring's only consumer and
// the WAV file's only writer until the stop joins it. It rewrites the header
// sizes about once a second; its first failed write ends the set at once
// (the tap is disarmed, the file keeps what reached it, the status and the
// session row say "failed" with the error). After a stop of a
// "wav+aac" set a detached thread ("torvex-record-aac") makes the AAC copy
// with ffmpeg and records its outcome in the session row.
//
// Every function here runs on its caller's thread and may block on file and
// database I/O; none may be called from the audio callback. Errors are texts
// that name the failed step.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "capture_tap/capture_tap.h"
#include "database/database.h"
#include "foundation/result.h"
#include "models/recordings.h"
#include "set_recording/chapters.h"

namespace torvex::set_recording {

using models::RecordingSessionRow;

// The error of the recorder: one text naming the failed step and its cause.
struct RecError {
  explicit RecError(std::string text) : message(std::move(text)) {}
  std::string message;
  const std::string& to_string() const noexcept { return message; }
  bool operator==(const RecError&) const = default;
};

template <class T>
using RecResult = foundation::Result<T, RecError>;

enum class RecordFormat { Wav, WavAac };

// Trims, ASCII-lower-cases: "wav" and "" -> Wav; "wav+aac", "wav_aac",
// "aac", "m4a" -> WavAac; anything else absent.
std::optional<RecordFormat> parse_record_format(std::string_view text);
// "wav" or "wav+aac".
std::string_view to_string(RecordFormat format) noexcept;

struct RecordStartOptions {
  std::optional<std::string> format;
  std::optional<std::string> title;
  std::optional<std::filesystem::path> output_dir;
};

// The deck that opens the set: ("a" or "b", track path).
using OpeningDeck = std::pair<std::string, std::string>;

// What a start needs of the running engine: its capture tap and, for the
// opening chapter, decks A and B.
struct EngineDeckView {
  bool playing = false;
  float volume = 0.0f;
  std::optional<std::string> track_path;
};
struct EngineRecordingView {
  std::shared_ptr<ring::CaptureTap> tap;
  EngineDeckView deck_a;
  EngineDeckView deck_b;
};
// The playing deck of A and B (B only when louder than a playing A), with
// its track; none when neither plays or the chosen one holds no track.
std::optional<OpeningDeck> choose_opening_deck(const EngineRecordingView& engine);

// The file name without its last extension (invalid UTF-8 replaced); the
// whole path text when there is no file name.
std::string file_stem_of(const std::filesystem::path& path);

// The explicit folder; else the trimmed "recording.directory" setting when
// not blank; else data_dir / "Recordings". Never fails.
std::filesystem::path resolve_output_dir(const database::Database& db,
                                         const std::optional<std::filesystem::path>& explicit_dir,
                                         const std::filesystem::path& data_dir);

// Starts a set from the running engine as read by the caller (none: no
// engine, "realtime engine not initialized"): its tap, and the opening deck
// chosen from decks A and B.
RecResult<nlohmann::json> start_engine_recording(const database::Database& db, const std::filesystem::path& data_dir,
                                                 RecordStartOptions options,
                                                 const std::optional<EngineRecordingView>& engine);

// Starts a set on `tap`: creates the folder, the ".wav.partial" file and the
// session row, arms the tap, opens the chapter collection (with the opening
// chapter) and starts the writer thread. Answers the start JSON. While a set
// its writer ended waits for its stop, a start fails with "recording failed
// (<error>) — call record_stop first".
RecResult<nlohmann::json> start_session(std::shared_ptr<ring::CaptureTap> tap, const database::Database& db,
                                        const RecordStartOptions& options, const std::optional<OpeningDeck>& opening);

// Stops the running set: joins the writer, names the chapters, embeds the
// ID3 tag, renames the file to ".wav", writes the CUE sheet and tracklist,
// stores the chapters and completes the session; starts the AAC copy for
// "wav+aac". A stop that fails after taking the set out never removes the
// captured audio: the file stays where it is, or, when its folder was removed
// while the set ran, is copied from the descriptor the set holds into the
// folder made again (or a private temporary folder); the session is marked
// "failed" with the reason, points at that file and keeps its chapters, and a
// failed rename's error names the file. A set its writer ended answers the
// writer's error. A blank title keeps the start title.
RecResult<nlohmann::json> stop_with_title(const std::optional<std::string>& title);
RecResult<nlohmann::json> stop();

// ---- sets left behind -----------------------------------------------------

// A set that a process left "recording" when it ended (killed, crashed, the
// machine lost power) and that a later start-up closed.
struct RecoveredSession {
  std::string session_id;
  std::filesystem::path path;  // the file that now holds its audio
  std::uint64_t frames = 0;    // the audio kept, in frames
};

// Closes the sets that ended processes left "recording". A set is live while
// an open file holds the advisory lock its recorder takes on the WAV file
// from its creation until the session row is final; the lock dies with the
// process, so an unlocked file of a "recording" row was left behind. Such a
// set's header gets the sizes of what the file holds, the file its final
// ".wav" name (unless a file of that name exists), and its row the status
// "failed", the duration and frames found, the file's last change as the stop
// time and a reason naming where the file is. Sets running here, files
// locked by another process or on a file system without locks, and rows
// without any file (a live set whose folder was removed looks the same) are
// left as they are. Run at start-up (ffi_initialize); any thread, blocks on
// file and database I/O. Fails only when the rows cannot be read.
RecResult<std::vector<RecoveredSession>> recover_interrupted_sessions(const database::Database& db);

// ---- catalogue ------------------------------------------------------------

// The running set's status, or {"is_recording": false}. A set whose writer
// failed (a full disk) is no longer recording: "is_recording" false, "status"
// "failed", "error" the writer's error, "frames" and "elapsed_ms" what the
// file keeps, "output_path" the file, until a stop collects it. Never fails.
nlohmann::json status();
// {"count", "sessions"}: up to `limit` stored sets, newest first.
RecResult<nlohmann::json> sessions(const database::Database& db, std::uint32_t limit);
// One stored set with its chapters.
RecResult<nlohmann::json> session_detail(const database::Database& db, std::string_view session_id);
// The tracklist text of a stored set.
RecResult<std::string> tracklist_txt(const database::Database& db, std::string_view session_id);
// Deletes a stored set (not the running one) and, when asked, its files:
// the WAV, CUE, tracklist, AAC copy and a leftover ".wav.partial".
RecResult<nlohmann::json> delete_session(const database::Database& db, std::string_view session_id, bool delete_files);

// A chapter's catalogue JSON (no track path).
nlohmann::json chapter_json(const chapters::Chapter& chapter);

}  // namespace torvex::set_recording
