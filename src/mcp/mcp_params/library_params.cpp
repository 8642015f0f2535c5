/*
 * Describes the arguments of the library, playlist, crate and track tools as compile-time tables,
 * one per record, each tying JSON key names to struct members with a description and, for some
 * numbers, bounds. Each record_info() returns a reference to its own static table, so calls are
 * independent and may come in any order. Much of what the descriptions promise, such as non-empty
 * lists, exact member sets or keys that exclude each other, is text for the caller and is not
 * checked by the tables.
 */
#include "mcp_params/library_params.h"

#include <array>

namespace torvex::mcp_params {

namespace {

// Descriptions used by more than one key live here, so that a change of wording reaches all their
// users. The tables are constexpr, which means these views must be constant expressions too.
constexpr std::string_view kCrateId = "Crate id from crate_list.";
// Shared by the playlist and the crate edit, so the wording has to stay true of both.
constexpr std::string_view kTrackIds = "Track ids to add/remove (must not be empty).";
constexpr std::string_view kTrackId = "Library track id.";
constexpr std::string_view kColorLabel = "Color label 1-7 (red, orange, yellow, green, blue, purple, pink).";

}  // namespace

const kit::EnumInfo& kit::EnumTraits<EditActionParam>::info() {
  // The position gives the value: "add" is index 0 as EditActionParam::Add, and "remove" is index
  // 1. Swapping the two strings without the enumerators would turn additions into removals.
  static constexpr std::array<EnumValue, 2> values{{{"add"}, {"remove"}}};
  static constexpr EnumInfo info{"EditActionParam", "Membership/tag edit action (mirrors `crate_ops::EditAction`).",
                                 values};
  return info;
}

const kit::RecordInfo& LibraryAllParams::record_info() {
  // The limit carries the bounds 1 and 1000 beside its text, while the offset has none and relies
  // on its unsigned 64-bit type. With a limit of 200 and an offset of 400, a caller asks for the
  // third page, tracks 401 to 600 of the ordering.
  static constexpr std::array fields{
      kit::optional_key<&LibraryAllParams::limit>("limit",
                                                  "Maximum number of tracks to return (default 200, values above 1000\n"
                                                  "are clamped).",
                                                  {1, 1000}),
      kit::optional_key<&LibraryAllParams::offset>(
          "offset",
          "Number of tracks to skip from the start of the artist/album ordering\n"
          "(default 0)."),
  };
  static constexpr auto info = kit::record<LibraryAllParams>("LibraryAllParams", fields);
  return info;
}

const kit::RecordInfo& TrackByPathParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&TrackByPathParams::path>("path", "Absolute path of the audio file to look up in the library."),
  };
  static constexpr auto info = kit::record<TrackByPathParams>("TrackByPathParams", fields);
  return info;
}

const kit::RecordInfo& CamelotForKeyParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&CamelotForKeyParams::key>("key",
                                                   "Musical key string (e.g. \"A Minor\", \"F# Major\", \"Cm\")."),
  };
  static constexpr auto info = kit::record<CamelotForKeyParams>("CamelotForKeyParams", fields);
  return info;
}

const kit::RecordInfo& PlaylistIdOnlyParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&PlaylistIdOnlyParams::playlist_id>("playlistId", "Playlist id from playlist_list."),
  };
  static constexpr auto info = kit::record<PlaylistIdOnlyParams>("PlaylistIdOnlyParams", fields);
  return info;
}

const kit::RecordInfo& PlaylistTrackIdsParams::record_info() {
  // The struct derives from ConfirmRequired, and the table lists just the members that the struct
  // declares itself. Adding and removing share this record, so nothing in it says which of the two
  // is meant; the tool called decides that.
  static constexpr std::array fields{
      kit::required_key<&PlaylistTrackIdsParams::playlist_id>(
          "playlistId",
          "Playlist id from playlist_list. Must be a manual playlist — smart\n"
          "playlists are rule-driven and read-only."),
      kit::required_key<&PlaylistTrackIdsParams::track_ids>("trackIds", kTrackIds),
  };
  static constexpr auto info = kit::record<PlaylistTrackIdsParams>("PlaylistTrackIdsParams", fields);
  return info;
}

const kit::RecordInfo& PlaylistReorderParams::record_info() {
  // The list is the whole new order and not a set of moves. For a playlist holding 7, 8 and 9, the
  // list 9, 7, 8 puts track 9 at index 0, while 9, 7 alone counts as partial. The table cannot
  // express that comparison, so the description has to state it.
  static constexpr std::array fields{
      kit::required_key<&PlaylistReorderParams::playlist_id>(
          "playlistId", "Playlist id from playlist_list. Must be a manual playlist."),
      kit::required_key<&PlaylistReorderParams::ordered_track_ids>(
          "orderedTrackIds",
          "The playlist's EXACT member set in the new order (position = index).\n"
          "A partial or padded list is rejected."),
  };
  static constexpr auto info = kit::record<PlaylistReorderParams>("PlaylistReorderParams", fields);
  return info;
}

const kit::RecordInfo& CrateTracksParams::record_info() {
  // An optional flag keeps "not given" apart from false, although both mean this crate alone.
  static constexpr std::array fields{
      kit::required_key<&CrateTracksParams::crate_id>("crateId", kCrateId),
      kit::optional_key<&CrateTracksParams::recursive>(
          "recursive",
          "true = union the whole subtree (this crate + all nested crates,\n"
          "deduped). Default false = this crate only."),
  };
  static constexpr auto info = kit::record<CrateTracksParams>("CrateTracksParams", fields);
  return info;
}

const kit::RecordInfo& CrateQueryParams::record_info() {
  // The rules are required but typed as raw JSON, so the shape of the tree is told to the caller
  // in words and not by the table. The limit bounds the tracks returned and not the count: with
  // 1500 matches and no limit, 200 tracks come back and `total` says 1500.
  static constexpr std::array fields{
      kit::required_key<&CrateQueryParams::rules>(
          "rules",
          "Structured smart-crate rules AST (the same JSON smart crates store):\n"
          "`{\"type\":\"condition\",\"field\":...,\"operator\":...,\"value\":...}` or\n"
          "`{\"type\":\"group\",\"operator\":\"and\"|\"or\",\"rules\":[...]}` (plus\n"
          "`{\"type\":\"not\",\"rule\":...}`). Fields: bpm, key, camelot, tag, genre,\n"
          "artist, album, title, year, energy, duration, play_count, loudness,\n"
          "date_added, bitrate, has_fingerprint, has_musicbrainz. Evaluation is\n"
          "DETERMINISTIC — translate natural language into these rules before\n"
          "calling; the engine never interprets language."),
      kit::optional_key<&CrateQueryParams::limit>(
          "limit",
          "Max tracks returned (default 200, max 1000); `total` always reports\n"
          "the full match count.",
          {1, 1000}),
  };
  static constexpr auto info = kit::record<CrateQueryParams>("CrateQueryParams", fields);
  return info;
}

const kit::RecordInfo& CrateCreateParams::record_info() {
  // Whether the rules key is present decides the kind of crate, so it must stay optional; a
  // required key would leave no way to ask for a manual crate. The colour starts at 1 because a
  // new crate has no label to clear, and omitting it is enough.
  static constexpr std::array fields{
      kit::required_key<&CrateCreateParams::name>("name", "Crate name (non-empty)."),
      kit::optional_key<&CrateCreateParams::parent_crate_id>(
          "parentCrateId", "Parent crate id to nest under; omit for a top-level crate."),
      kit::optional_key<&CrateCreateParams::color>("color", kColorLabel, {1, 7}),
      kit::optional_key<&CrateCreateParams::rules>(
          "rules",
          "Smart-crate rules AST (see crate_query). Present = smart crate whose\n"
          "membership is evaluated live; omitted = manual crate."),
  };
  static constexpr auto info = kit::record<CrateCreateParams>("CrateCreateParams", fields);
  return info;
}

const kit::RecordInfo& CrateUpdateParams::record_info() {
  // An absent key means "leave as it is", so clearing needs its own signal. For the colour that is
  // 0, which is why the bounds here are 0 to 7 and not 1 to 7 as on creation. For the parent it is
  // moveToRoot, since omitting parentCrateId keeps the crate where it is. Sending both keys asks
  // for two places at once, and the exclusion is stated in text alone.
  static constexpr std::array fields{
      kit::required_key<&CrateUpdateParams::crate_id>("crateId", kCrateId),
      kit::optional_key<&CrateUpdateParams::name>("name", "New name."),
      kit::optional_key<&CrateUpdateParams::parent_crate_id>(
          "parentCrateId",
          "Move under this parent crate (cycle-guarded). Mutually exclusive\n"
          "with moveToRoot."),
      kit::optional_key<&CrateUpdateParams::move_to_root>("moveToRoot", "true = move the crate to the top level."),
      kit::optional_key<&CrateUpdateParams::color>("color", "Color label 1-7, or 0 to clear the color.", {0, 7}),
      kit::optional_key<&CrateUpdateParams::rules>(
          "rules", "Replacement rules AST — SMART crates only (manual crates reject it)."),
  };
  static constexpr auto info = kit::record<CrateUpdateParams>("CrateUpdateParams", fields);
  return info;
}

const kit::RecordInfo& CrateDeleteParams::record_info() {
  // The description names the side effects because the single id gives no hint of them: deleting B
  // in A > B > C leaves C under A.
  static constexpr std::array fields{
      kit::required_key<&CrateDeleteParams::crate_id>(
          "crateId",
          "Crate id from crate_list. Children are re-parented to this crate's\n"
          "parent; track rows are never touched."),
  };
  static constexpr auto info = kit::record<CrateDeleteParams>("CrateDeleteParams", fields);
  return info;
}

const kit::RecordInfo& CrateEditTracksParams::record_info() {
  // All three keys are required, so a call that leaves out the action is not read as the struct's
  // default, Add.
  static constexpr std::array fields{
      kit::required_key<&CrateEditTracksParams::crate_id>(
          "crateId",
          "Crate id from crate_list. Must be a MANUAL crate — smart crates are\n"
          "rule-driven (edit their rules instead)."),
      kit::required_key<&CrateEditTracksParams::action>("action",
                                                        "add = append to the crate (drag order), remove = take out."),
      kit::required_key<&CrateEditTracksParams::track_ids>("trackIds", kTrackIds),
  };
  static constexpr auto info = kit::record<CrateEditTracksParams>("CrateEditTracksParams", fields);
  return info;
}

const kit::RecordInfo& TrackTagParams::record_info() {
  // Names identify tags, not ids, which lets "add" create a missing one. As case is ignored,
  // "Techno" and "techno" are the same tag, stored as "techno".
  static constexpr std::array fields{
      kit::required_key<&TrackTagParams::track_id>("trackId", kTrackId),
      kit::required_key<&TrackTagParams::action>("action",
                                                 "add = attach (creating tags that don't exist), remove = detach."),
      kit::required_key<&TrackTagParams::tags>("tags",
                                               "Tag names (case-insensitive, stored lowercased; must not be empty)."),
  };
  static constexpr auto info = kit::record<TrackTagParams>("TrackTagParams", fields);
  return info;
}

const kit::RecordInfo& TrackColorParams::record_info() {
  // Omission clears the label here, unlike in the crate update, where it changes nothing and 0
  // clears. That is why these bounds start at 1. The colour names repeat those of the shared label
  // text, so both must change together.
  static constexpr std::array fields{
      kit::required_key<&TrackColorParams::track_id>("trackId", kTrackId),
      kit::optional_key<&TrackColorParams::color>("color",
                                                  "Color label 1-7 (red, orange, yellow, green, blue, purple, pink).\n"
                                                  "Omit/null to clear the label.",
                                                  {1, 7}),
  };
  static constexpr auto info = kit::record<TrackColorParams>("TrackColorParams", fields);
  return info;
}

}  // namespace torvex::mcp_params
