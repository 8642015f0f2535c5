/*
 * Carries recording requests from plain arguments to the set recorder and brings its answers back
 * as JSON, plain text or errors. Start and stop first read their options into a JSON object; the
 * calls on past sessions first obtain the database, and trim the session id where they take one. A
 * failure reported by the recorder goes through audio_error, so it reaches the caller as one error
 * kind. The folder and format live in two database settings, which the two configuration functions
 * read and write.
 */
#include "ffi_record/ffi_record.h"

#include <fmt/format.h>

#include <algorithm>

#include "audio_engine/realtime_engine.h"
#include "ffi_common/core_state.h"
#include "ffi_common/json_text.h"
#include "foundation/unicode.h"
#include "foundation/utf8.h"

namespace torvex::ffi_record {
namespace {

using ffi::FfiError;
using ffi::FfiErrorKind;
using ffi::FfiResult;
using nlohmann::json;

std::string trimmed(std::string_view s) { return std::string(foundation::trim_unicode_space(s)); }

// A string option that is not blank after trimming, trimmed; else absent.
std::optional<std::string> string_option(const json& options, const char* key) {
  // A value of another type, as in {"title": 5}, counts as absent and raises no error, so the
  // recorder is then called without that option.
  auto it = options.find(key);
  if (it == options.end() || !it->is_string()) return std::nullopt;
  std::string v = trimmed(it->get_ref<const std::string&>());
  if (v.empty()) return std::nullopt;
  return v;
}

template <class T>
FfiResult<std::string> json_answer(const set_recording::RecResult<T>& r) {
  if (!r) return audio_error(r.error().message);
  return ffi::to_json_string(*r);
}

}  // namespace

FfiError audio_error(std::string message) { return FfiError(FfiErrorKind::AudioError, std::move(message)); }

FfiResult<json> parse_options(std::string_view options_json) {
  const std::string_view text = foundation::trim_unicode_space(options_json);
  if (text.empty()) return json::object();
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception& e) {
    return FfiError(FfiErrorKind::InvalidArgument,
                    std::string("options must be JSON like {\"format\":\"wav\"}: ") + e.what());
  }
  // Valid JSON such as [] or "wav" gets past the parser, but string_option looks values up by key
  // and needs an object.
  if (!value.is_object()) return FfiError(FfiErrorKind::InvalidArgument, "options must be a JSON object");
  return value;
}

std::optional<set_recording::EngineRecordingView> running_engine_view() {
  auto engine = audio_engine::running_engine();
  if (!engine) return std::nullopt;
  set_recording::EngineRecordingView v;
  v.tap = engine->capture_tap();
  // One read of the mixer parameters for both decks.
  const audio_engine::ParamFrame params = engine->params().load();
  // The playing flag and track path of a deck come from one snapshot. The decks are read one after
  // the other, so only the two volumes, both out of params, belong to the same read.
  const auto deck_view = [&](audio_engine::EngineDeck deck) {
    const audio_engine::DeckRuntimeSnapshot snap = engine->deck_snapshot(deck);
    return set_recording::EngineDeckView{snap.playing, params.decks[deck.index()].volume, snap.track_path};
  };
  v.deck_a = deck_view(audio_engine::EngineDeck::A);
  v.deck_b = deck_view(audio_engine::EngineDeck::B);
  return v;
}

set_recording::RecResult<json> start(set_recording::RecordStartOptions options) {
  auto db = ffi::database();
  // The error is flattened to text because the result type is the recorder's. Once
  // ffi_record_start passes it through json_answer it is an AudioError, and its first kind
  // survives only in the text.
  if (!db) return set_recording::RecError(db.error().to_string());
  auto dir = ffi::data_dir();
  if (!dir) {
    return set_recording::RecError(
        FfiError(FfiErrorKind::NotInitialized, std::string(ffi::kNotInitializedMessage)).to_string());
  }
  return set_recording::start_engine_recording(*db, *dir, std::move(options), running_engine_view());
}

FfiResult<std::string> ffi_record_start(std::string_view options_json) {
  auto options = parse_options(options_json);
  if (!options) return options.error();
  set_recording::RecordStartOptions o;
  o.format = string_option(*options, "format");
  o.title = string_option(*options, "title");
  return json_answer(start(std::move(o)));
}

FfiResult<std::string> ffi_record_stop(std::string_view options_json) {
  auto options = parse_options(options_json);
  // Unreadable options return before the recorder is called, so a running recording goes on and
  // the stop can be sent again.
  if (!options) return options.error();
  return json_answer(set_recording::stop_with_title(string_option(*options, "title")));
}

std::string ffi_record_status() { return ffi::to_json_string(set_recording::status()); }

FfiResult<std::string> ffi_record_sessions(std::uint32_t limit) {
  auto db = ffi::database();
  if (!db) return db.error();
  // A limit of 0 asks for 1 session, and 1000 asks for 500.
  return json_answer(set_recording::sessions(*db, std::clamp<std::uint32_t>(limit, 1, 500)));
}

FfiResult<std::string> ffi_record_session_detail(std::string_view session_id) {
  auto db = ffi::database();
  if (!db) return db.error();
  return json_answer(set_recording::session_detail(*db, trimmed(session_id)));
}

FfiResult<std::string> ffi_record_tracklist(std::string_view session_id) {
  auto db = ffi::database();
  if (!db) return db.error();
  auto text = set_recording::tracklist_txt(*db, trimmed(session_id));
  // Success skips json_answer here, because that would encode the text as JSON instead of handing
  // it over as it is.
  if (!text) return audio_error(text.error().message);
  return std::move(*text);
}

FfiResult<std::string> ffi_record_delete(std::string_view session_id, bool delete_files) {
  auto db = ffi::database();
  if (!db) return db.error();
  return json_answer(set_recording::delete_session(*db, trimmed(session_id), delete_files));
}

FfiResult<std::string> ffi_record_config() {
  auto db = ffi::database();
  if (!db) return db.error();
  auto dir = ffi::data_dir();
  if (!dir) return FfiError(FfiErrorKind::NotInitialized, std::string(ffi::kNotInitializedMessage));
  // Stays null unless a folder that is not blank is stored, so the caller can tell a chosen folder
  // from the default one in effective_directory. A failed read of the setting also ends in the
  // default.
  json directory = nullptr;
  std::string effective = foundation::to_utf8_lossy((*dir / "Recordings").native());
  if (auto stored = db->get_setting("recording.directory"); stored && stored.value()) {
    std::string d = trimmed(*stored.value());
    if (!d.empty()) {
      directory = d;
      effective = d;
    }
  }
  set_recording::RecordFormat format = set_recording::RecordFormat::Wav;
  // A failed read, a missing setting and a text that does not parse all report Wav.
  if (auto stored = db->get_setting("recording.format"); stored && stored.value()) {
    format = set_recording::parse_record_format(*stored.value()).value_or(set_recording::RecordFormat::Wav);
  }
  return ffi::to_json_string(
      json{{"directory", directory}, {"effective_directory", effective}, {"format", set_recording::to_string(format)}});
}

FfiResult<void> ffi_record_set_config(std::string_view directory, std::string_view format) {
  // Checked before the database is opened, so a bad format leaves both settings as they were.
  auto parsed = set_recording::parse_record_format(format);
  if (!parsed) {
    return FfiError(FfiErrorKind::InvalidArgument, fmt::format("format must be 'wav' or 'wav+aac' (got '{}')", format));
  }
  auto db = ffi::database();
  if (!db) return db.error();
  // A blank folder is stored as empty text, which ffi_record_config reads back as no chosen
  // folder; this is how a caller returns to the default.
  if (auto w = db->set_setting("recording.directory", trimmed(directory)); !w) return ffi::db_error(w.error());
  if (auto w = db->set_setting("recording.format", set_recording::to_string(*parsed)); !w)
    return ffi::db_error(w.error());
  return {};
}

}  // namespace torvex::ffi_record
