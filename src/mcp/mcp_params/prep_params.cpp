/*
 * Builds one static descriptor table for each argument record of the preparation, recording and
 * settings tools. Each function keeps a constexpr field array and a constexpr record info that
 * spans it, and returns the info by reference; reading, writing and schema building all work from
 * that table. Both objects must be static, since the info only points at the array and is handed
 * out by reference. Entry order matters: it sets the positions of the array form and which missing
 * key is reported first.
 */
#include "mcp_params/prep_params.h"

#include <array>

namespace torvex::mcp_params {

// The id is unsigned, so its schema gets a minimum of 0 from the kind without bounds being given
// here. Both {"jobId": 7} and the positional [7] read as id 7.
const kit::RecordInfo& PrepJobIdParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&PrepJobIdParams::job_id>("jobId", "Prep job id returned by a prep_*_start tool."),
  };
  static constexpr auto info = kit::record<PrepJobIdParams>("PrepJobIdParams", fields);
  return info;
}

// In the array form the list is itself the first element, as in [["/music"]]; a flat ["/music"]
// hands a string to a field that wants a sequence and is refused. An empty list passes reading.
const kit::RecordInfo& PrepImportStartParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&PrepImportStartParams::folders>("folders",
                                                         "Absolute folder paths to scan recursively for audio files.\n"
                                                         "Already-imported files count as skips."),
  };
  static constexpr auto info = kit::record<PrepImportStartParams>("PrepImportStartParams", fields);
  return info;
}

// The default is the member's initial value, true, which the schema also publishes. {} and [] both
// leave it true.
const kit::RecordInfo& PrepOnlyMissingParams::record_info() {
  static constexpr std::array fields{
      kit::defaulted_key<&PrepOnlyMissingParams::only_missing>(
          "onlyMissing",
          "When true (default), only process tracks missing the relevant data;\n"
          "when false, (re)process the whole library."),
  };
  static constexpr auto info = kit::record<PrepOnlyMissingParams>("PrepOnlyMissingParams", fields);
  return info;
}

// The key is required, so the initial 0 never stands in for a missing id. The id is signed, and
// its schema carries no minimum.
const kit::RecordInfo& PrepDuplicateDismissParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&PrepDuplicateDismissParams::group_id>(
          "groupId",
          "Duplicate group id to mark \"not duplicates\" (kept out of the pending\n"
          "list; a fresh scan starts over)."),
  };
  static constexpr auto info = kit::record<PrepDuplicateDismissParams>("PrepDuplicateDismissParams", fields);
  return info;
}

// kit::record detects the ConfirmRequired base by type, so `confirm` is demanded although the
// table does not list it. Listing it as well would let the reader claim it as an own key and then
// report it missing.
const kit::RecordInfo& PrepDuplicateResolveParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&PrepDuplicateResolveParams::group_id>("groupId",
                                                               "Duplicate group id from prep_duplicate_groups."),
      kit::required_key<&PrepDuplicateResolveParams::keep_track_id>(
          "keepTrackId",
          "The member track to KEEP; every other member is removed from the\n"
          "library."),
      kit::defaulted_key<&PrepDuplicateResolveParams::delete_files>(
          "deleteFiles",
          "Default false: losers' library rows are removed but files on disk are\n"
          "NEVER touched. true moves losers' files to `.torvex-trash/<stamp>/`\n"
          "under the app-data dir (trash, never hard-delete)."),
  };
  static constexpr auto info = kit::record<PrepDuplicateResolveParams>("PrepDuplicateResolveParams", fields);
  return info;
}

// The confirm part comes from the base, so the array form is refused. The writer treats the key
// like any other field, which means to_json of this record contains the secret itself.
const kit::RecordInfo& PrepSetAcoustidKeyParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&PrepSetAcoustidKeyParams::key>(
          "key",
          "The AcoustID API key to store in the macOS keychain. The value is\n"
          "write-only: no tool or resource ever returns it."),
  };
  static constexpr auto info = kit::record<PrepSetAcoustidKeyParams>("PrepSetAcoustidKeyParams", fields);
  return info;
}

// The format is a plain string and not an enumeration, so reading accepts any text for it. The
// positional [null, "Set"] leaves the format unset and gives only the title.
const kit::RecordInfo& RecordStartParams::record_info() {
  static constexpr std::array fields{
      kit::optional_key<&RecordStartParams::format>(
          "format",
          "Output format: \"wav\" (24-bit master, default) or \"wav+aac\" (WAV\n"
          "master + background .m4a post-encode). Omitted = the\n"
          "`recording.format` setting."),
      kit::optional_key<&RecordStartParams::title>(
          "title",
          "Session title for the tags, cue sheet, and tracklist. Omitted =\n"
          "\"Torvex DJ Set <date>\". Can still be set (or changed) at record_stop."),
  };
  static constexpr auto info = kit::record<RecordStartParams>("RecordStartParams", fields);
  return info;
}

// With its one key optional, {} and [] are both complete arguments, and the schema has no
// "required" list.
const kit::RecordInfo& RecordStopParams::record_info() {
  static constexpr std::array fields{
      kit::optional_key<&RecordStopParams::title>("title",
                                                  "Optional session title applied at finalize (overrides the\n"
                                                  "record_start title) — name the set as you end it."),
  };
  static constexpr auto info = kit::record<RecordStopParams>("RecordStopParams", fields);
  return info;
}

// Reading only insists that the key is present and a string; whether such a setting exists is not
// checked here.
const kit::RecordInfo& SettingsGetParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&SettingsGetParams::key>(
          "key",
          "Settings key to read. Secret-bearing keys (e.g. the AcoustID API key)\n"
          "always read back as null — secrets live in the keychain, not the\n"
          "settings table."),
  };
  static constexpr auto info = kit::record<SettingsGetParams>("SettingsGetParams", fields);
  return info;
}

}  // namespace torvex::mcp_params
