#include "ffi_deck_extras/ffi_deck_extras.h"

#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "album_art/album_art.h"
#include "bpm_detection/bpm_detection.h"
#include "camelot/camelot.h"
#include "database/database.h"
#include "ffi_common/core_state.h"
#include "ffi_common/json_text.h"
#include "foundation/json.h"
#include "foundation/unicode.h"
#include "foundation/utf8.h"
#include "imports/imports.h"
#include "key_detection/key_detection.h"

namespace torvex::ffi_deck_extras {

namespace fs = std::filesystem;
using ffi::FfiError;
using ffi::FfiErrorKind;
using ffi::FfiResult;

namespace {

bool is_existing_regular_file(std::string_view path) {
  std::error_code ec;
  return fs::is_regular_file(fs::path(std::string(path)), ec);
}

FfiError file_not_found(std::string_view path) {
  return FfiError(FfiErrorKind::InvalidArgument, "audio file not found: " + std::string(path));
}

nlohmann::json ensured_json(const EnsuredTrack& ensured) {
  nlohmann::json answer;
  answer["imported"] = ensured.imported;
  answer["track"] = foundation::to_json_value(ensured.track);
  return answer;
}

}  // namespace

FfiResult<std::string> ffi_library_track_by_path(std::string_view path) {
  auto db = ffi::database();
  if (!db) return db.error();
  auto row = db->get_track_by_path(path);
  if (!row) return db_error(row.error());
  nlohmann::json answer;
  answer["track"] = *row ? foundation::to_json_value(**row) : nlohmann::json(nullptr);
  return ffi::to_json_string(answer);
}

namespace {

// Why ensure_track has no row for the file, and whether the import refused
// the file for holding no decodable audio.
struct NotEnsured {
  FfiError error;
  bool no_audio = false;
};

foundation::Result<EnsuredTrack, NotEnsured> ensure(std::string_view path) {
  if (!is_existing_regular_file(path)) return NotEnsured{file_not_found(path)};
  auto db = ffi::database();
  if (!db) return NotEnsured{db.error()};

  // A failed lookup is treated like a missing row: the import decides.
  if (auto row = db->get_track_by_path(path); row && *row) return EnsuredTrack{false, std::move(**row)};

  std::optional<album_art::AlbumArtManager> art_cache;
  if (auto dir = ffi::data_dir()) {
    if (auto manager = album_art::AlbumArtManager::create(*dir)) art_cache.emplace(std::move(*manager));
  }
  auto imported = imports::import_file(path, *db, art_cache ? &*art_cache : nullptr);
  if (imported) return EnsuredTrack{true, std::move(*imported)};

  // Another caller may have inserted the same path in the meantime.
  auto row = db->get_track_by_path(path);
  if (row && *row) return EnsuredTrack{false, std::move(**row)};
  // A library that could not be read or written (locked, read-only, full
  // disk) is a database failure, not a bad argument.
  const bool database_failure = imported.error().database_failure() || !row;
  return NotEnsured{
      FfiError(database_failure ? FfiErrorKind::DatabaseError : FfiErrorKind::InvalidArgument,
               "library index failed for " + foundation::to_utf8_lossy(path) + ": " + imported.error().to_string()),
      imported.error().no_audio()};
}

}  // namespace

FfiResult<EnsuredTrack> ensure_track(std::string_view path) {
  auto ensured = ensure(path);
  if (!ensured) return std::move(ensured.error().error);
  return std::move(ensured).value();
}

FfiResult<std::string> ffi_library_ensure_path(std::string_view path) {
  auto ensured = ensure_track(path);
  if (!ensured) return ensured.error();
  return ffi::to_json_string(ensured_json(*ensured));
}

FfiResult<std::string> ffi_analyze_path(std::string_view path) {
  if (!is_existing_regular_file(path)) return file_not_found(path);
  const fs::path file{std::string(path)};

  // Without a data folder the analysis still answers, and so it does for a
  // file the library refuses for holding no audio (it detects nothing); any
  // other failure to get the file into the library is the answer, so that a
  // caller is never told ok about a file the library should have.
  const auto ensured = ensure(path);
  if (!ensured && ensured.error().error.kind() != FfiErrorKind::NotInitialized && !ensured.error().no_audio) {
    return ensured.error().error;
  }
  const bool imported = ensured && ensured->imported;

  std::optional<double> bpm;
  if (auto detected = bpm_detection::detect_bpm(file)) bpm = detected->bpm;
  std::optional<key_detection::KeyResult> key;
  if (auto detected = key_detection::detect_key(file)) key = std::move(*detected);

  // A library that fails while the values are stored fails the call, for the
  // same reason. A row deleted in the meantime only means nothing is stored,
  // and a read-only library is not written: the deck still gets the values.
  auto write_failed = [](const database::DbResult<void>& w) {
    return !w && w.error().kind() != database::DbErrorKind::NoRow;
  };
  bool persisted = false;
  if (ensured) {
    auto db = ffi::database();
    if (!db) return db.error();
    auto row = db->get_track_by_path(path);
    if (!row) return db_error(row.error());
    if (*row && (*row)->id && !db->read_only()) {
      const models::Track& track = **row;
      if (bpm && !track.bpm) {
        auto w = db->update_bpm(*track.id, *bpm);
        if (write_failed(w)) return db_error(w.error());
        persisted = persisted || w.has_value();
      }
      const bool key_missing = !track.key || foundation::trim_unicode_space(*track.key).empty();
      if (key && key_missing) {
        auto w = db->update_key(*track.id, key->key);
        if (write_failed(w)) return db_error(w.error());
        persisted = persisted || w.has_value();
      }
    }
  }

  nlohmann::json answer;
  answer["bpm"] = bpm && std::isfinite(*bpm) ? nlohmann::json(*bpm) : nlohmann::json(nullptr);
  answer["camelot"] = key ? nlohmann::json(key->camelot) : nlohmann::json(nullptr);
  answer["imported"] = imported;
  answer["key"] = key ? nlohmann::json(key->key) : nlohmann::json(nullptr);
  answer["persisted"] = persisted;
  return ffi::to_json_string(answer);
}

std::string ffi_camelot_for_key(std::string_view key) {
  nlohmann::json answer;
  answer["camelot"] = nullptr;
  answer["color"] = nullptr;
  const std::string_view trimmed = foundation::trim_unicode_space(key);
  if (!trimmed.empty()) {
    std::string code = camelot::key_to_camelot(trimmed);
    if (code != "Unknown") {
      answer["color"] = camelot::get_camelot_color(code);
      answer["camelot"] = std::move(code);
    }
  }
  return ffi::to_json_string(answer);
}

}  // namespace torvex::ffi_deck_extras
