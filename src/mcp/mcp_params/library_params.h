#pragma once

// The argument records of the tools that browse the library, read and edit
// playlists, read, query, create, change and delete crates, edit a track's
// crate membership, tag a track and set its colour label. Plain data; the
// validators and operations apply the limits their descriptions state.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp_params/record_reader.h"

namespace torvex::mcp_params {

// The membership and tag edit action.
enum class EditActionParam : std::uint8_t { Add, Remove };

template <>
struct kit::EnumTraits<EditActionParam> {
  static const EnumInfo& info();
};

// library_all: no limit means 200 tracks, no offset 0.
struct LibraryAllParams {
  std::optional<std::uint32_t> limit;
  std::optional<std::uint64_t> offset;

  bool operator==(const LibraryAllParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// track_by_path.
struct TrackByPathParams {
  std::string path;

  bool operator==(const TrackByPathParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// camelot_for_key.
struct CamelotForKeyParams {
  std::string key;

  bool operator==(const CamelotForKeyParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// playlist_tracks.
struct PlaylistIdOnlyParams {
  std::int64_t playlist_id = 0;

  bool operator==(const PlaylistIdOnlyParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// playlist_add_tracks and playlist_remove_tracks.
struct PlaylistTrackIdsParams : ConfirmRequired {
  std::int64_t playlist_id = 0;
  std::vector<std::int64_t> track_ids;

  bool operator==(const PlaylistTrackIdsParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// playlist_reorder: the playlist's members in their new order.
struct PlaylistReorderParams : ConfirmRequired {
  std::int64_t playlist_id = 0;
  std::vector<std::int64_t> ordered_track_ids;

  bool operator==(const PlaylistReorderParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// crate_tracks; no `recursive` means this crate alone.
struct CrateTracksParams {
  std::int64_t crate_id = 0;
  std::optional<bool> recursive;

  bool operator==(const CrateTracksParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// crate_query: a rules tree, held as given (null included).
struct CrateQueryParams {
  nlohmann::json rules;
  std::optional<std::uint32_t> limit;

  bool operator==(const CrateQueryParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// crate_create: rules make a smart crate, none a manual one.
struct CrateCreateParams : ConfirmRequired {
  std::string name;
  std::optional<std::int64_t> parent_crate_id;
  std::optional<std::int64_t> color;
  std::optional<nlohmann::json> rules;

  bool operator==(const CrateCreateParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// crate_update: a key without a value leaves that property as it is.
struct CrateUpdateParams : ConfirmRequired {
  std::int64_t crate_id = 0;
  std::optional<std::string> name;
  std::optional<std::int64_t> parent_crate_id;
  std::optional<bool> move_to_root;
  std::optional<std::int64_t> color;
  std::optional<nlohmann::json> rules;

  bool operator==(const CrateUpdateParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// crate_delete.
struct CrateDeleteParams : ConfirmRequired {
  std::int64_t crate_id = 0;

  bool operator==(const CrateDeleteParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// crate_edit_tracks.
struct CrateEditTracksParams : ConfirmRequired {
  std::int64_t crate_id = 0;
  EditActionParam action = EditActionParam::Add;
  std::vector<std::int64_t> track_ids;

  bool operator==(const CrateEditTracksParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// track_tag.
struct TrackTagParams : ConfirmRequired {
  std::int64_t track_id = 0;
  EditActionParam action = EditActionParam::Add;
  std::vector<std::string> tags;

  bool operator==(const TrackTagParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// track_set_color; no colour clears the label.
struct TrackColorParams : ConfirmRequired {
  std::int64_t track_id = 0;
  std::optional<std::int64_t> color;

  bool operator==(const TrackColorParams&) const = default;
  static const kit::RecordInfo& record_info();
};

}  // namespace torvex::mcp_params
