#pragma once

// The argument records of the tools that start, watch and cancel the
// preparation jobs, dismiss and resolve duplicate groups, store the AcoustID
// key, start and stop a set recording, and read one setting.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mcp_params/record_reader.h"

namespace torvex::mcp_params {

// prep_job_status and prep_job_cancel.
struct PrepJobIdParams {
  std::uint64_t job_id = 0;

  bool operator==(const PrepJobIdParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// prep_import_start.
struct PrepImportStartParams {
  std::vector<std::string> folders;

  bool operator==(const PrepImportStartParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// prep_analyze_start, prep_fingerprint_start, prep_separate_start,
// prep_enrich_start.
struct PrepOnlyMissingParams {
  bool only_missing = true;

  bool operator==(const PrepOnlyMissingParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// prep_duplicates_dismiss.
struct PrepDuplicateDismissParams {
  std::int64_t group_id = 0;

  bool operator==(const PrepDuplicateDismissParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// prep_duplicates_resolve: keeps one member and removes the others; files go
// to the trash folder only when asked.
struct PrepDuplicateResolveParams : ConfirmRequired {
  std::int64_t group_id = 0;
  std::int64_t keep_track_id = 0;
  bool delete_files = false;

  bool operator==(const PrepDuplicateResolveParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// prep_set_acoustid_key: the key is stored, never given back.
struct PrepSetAcoustidKeyParams : ConfirmRequired {
  std::string key;

  bool operator==(const PrepSetAcoustidKeyParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// record_start.
struct RecordStartParams {
  std::optional<std::string> format;
  std::optional<std::string> title;

  bool operator==(const RecordStartParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// record_stop.
struct RecordStopParams {
  std::optional<std::string> title;

  bool operator==(const RecordStopParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// settings_get.
struct SettingsGetParams {
  std::string key;

  bool operator==(const SettingsGetParams&) const = default;
  static const kit::RecordInfo& record_info();
};

}  // namespace torvex::mcp_params
