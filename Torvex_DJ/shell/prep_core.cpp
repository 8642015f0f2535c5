/*
 * Forwards each operation to the generated wrapper of the same name and returns its result
 * untouched. The class holds no data of its own, so whatever lasts between calls lives behind the
 * wrappers, and several PrepCore objects would all reach the same functions. Replies come back as
 * raw strings; turning them into records is left to the caller.
 */
#include "shell/prep_core.h"

#include "torvex_dj_ops.h"

namespace torvex::models {

// Built on the first call; C++ makes that initialisation happen once even when threads race for
// it. The static keeps one reference, so the core outlives every caller's copy. Creating it does
// not call initialize, which remains the caller's step.
std::shared_ptr<PrepCore> PrepCore::shared() {
  static const auto core = std::make_shared<PrepCore>();
  return core;
}

// As in the members below, there is no lock, retry or catch here: an exception from the wrapper
// reaches the caller as thrown.
void PrepCore::initialize(const std::string& dataDir) { bindings::ffiPrepInitialize(dataDir); }
std::string PrepCore::libraryStats() { return bindings::ffiPrepLibraryStats(); }
std::string PrepCore::acoustidKeyStatus() { return bindings::ffiPrepAcoustidKeyStatus(); }
void PrepCore::setAcoustidKey(const std::string& key) { bindings::ffiPrepSetAcoustidKey(key); }
std::string PrepCore::activeJob() { return bindings::ffiPrepActiveJob(); }
std::string PrepCore::jobStatus(std::uint64_t jobId) { return bindings::ffiPrepJobStatus(jobId); }
// The start members return an unsigned 64-bit number, the same type jobStatus and jobCancel take
// as a job id.
std::uint64_t PrepCore::importStart(const std::string& foldersJson) { return bindings::ffiPrepImportStart(foldersJson); }
std::uint64_t PrepCore::analyzeStart(bool onlyMissing) { return bindings::ffiPrepAnalyzeStart(onlyMissing); }
std::uint64_t PrepCore::fingerprintStart(bool onlyMissing) { return bindings::ffiPrepFingerprintStart(onlyMissing); }
std::uint64_t PrepCore::enrichStart(bool onlyMissing) { return bindings::ffiPrepEnrichStart(onlyMissing); }
std::uint64_t PrepCore::separateStart(bool onlyMissing) { return bindings::ffiPrepSeparateStart(onlyMissing); }
std::uint64_t PrepCore::duplicatesScanStart() { return bindings::ffiPrepDuplicatesScanStart(); }
void PrepCore::jobCancel(std::uint64_t jobId) { bindings::ffiPrepJobCancel(jobId); }
std::string PrepCore::duplicateGroups() { return bindings::ffiPrepDuplicateGroups(); }
// Both ids are 64-bit integers, so swapping them compiles; the group comes first, then the track
// to keep. deleteFiles is passed on without a question, so a caller that wants confirmation must
// ask first.
std::string PrepCore::duplicateResolve(std::int64_t groupId, std::int64_t keepTrackId, bool deleteFiles) { return bindings::ffiPrepDuplicateResolve(groupId, keepTrackId, deleteFiles); }
void PrepCore::duplicateDismiss(std::int64_t groupId) { bindings::ffiPrepDuplicateDismiss(groupId); }
std::string PrepCore::crateList() { return bindings::ffiCrateList(); }
std::int64_t PrepCore::crateCreate(const std::string& name, std::optional<std::int64_t> parentId) { return bindings::ffiCrateCreate(name, parentId); }
std::int64_t PrepCore::crateCreateSmart(const std::string& name, std::optional<std::int64_t> parentId, const std::string& rulesJson) { return bindings::ffiCrateCreateSmart(name, parentId, rulesJson); }
void PrepCore::crateRename(std::int64_t crateId, const std::string& name) { bindings::ffiCrateRename(crateId, name); }
void PrepCore::crateDelete(std::int64_t crateId) { bindings::ffiCrateDelete(crateId); }
// A plain integer converts to the optional parameter by itself, so swapped arguments compile here
// too: the crate to move is first.
void PrepCore::crateMove(std::int64_t crateId, std::optional<std::int64_t> newParentId) { bindings::ffiCrateMove(crateId, newParentId); }
// An absent colour and the colour value 0 stay different arguments.
void PrepCore::crateSetColor(std::int64_t crateId, std::optional<std::int64_t> color) { bindings::ffiCrateSetColor(crateId, color); }
void PrepCore::crateSetRules(std::int64_t crateId, const std::string& rulesJson) { bindings::ffiCrateSetRules(crateId, rulesJson); }
std::string PrepCore::crateRules(std::int64_t crateId) { return bindings::ffiCrateRules(crateId); }
std::string PrepCore::crateTracks(std::int64_t crateId, bool recursive) { return bindings::ffiCrateTracks(crateId, recursive); }
void PrepCore::crateAddTracks(std::int64_t crateId, const std::vector<std::int64_t>& trackIds) { bindings::ffiCrateAddTracks(crateId, trackIds); }
void PrepCore::crateRemoveTracks(std::int64_t crateId, const std::vector<std::int64_t>& trackIds) { bindings::ffiCrateRemoveTracks(crateId, trackIds); }
// The ids go down in the order given, with no check here for missing or repeated tracks.
void PrepCore::crateReorder(std::int64_t crateId, const std::vector<std::int64_t>& orderedTrackIds) { bindings::ffiCrateReorder(crateId, orderedTrackIds); }
std::string PrepCore::crateQuery(const std::string& rulesJson, std::optional<std::uint32_t> limit) { return bindings::ffiCrateQuery(rulesJson, limit); }
std::string PrepCore::tagList() { return bindings::ffiTagList(); }
void PrepCore::tagDelete(std::int64_t tagId) { bindings::ffiTagDelete(tagId); }
// One member serves both directions through add, and takes the tag by name, while tagDelete takes
// an id.
std::string PrepCore::trackTag(std::int64_t trackId, const std::string& name, bool add) { return bindings::ffiTrackTag(trackId, name, add); }
std::string PrepCore::playlistList() { return bindings::ffiPlaylistList(); }
std::int64_t PrepCore::playlistCreate(const std::string& name) { return bindings::ffiPlaylistCreate(name); }
void PrepCore::playlistRename(std::int64_t playlistId, const std::string& name) { bindings::ffiPlaylistRename(playlistId, name); }
void PrepCore::playlistDelete(std::int64_t playlistId) { bindings::ffiPlaylistDelete(playlistId); }
std::string PrepCore::playlistTracks(std::int64_t playlistId) { return bindings::ffiPlaylistTracks(playlistId); }
void PrepCore::playlistAddTracks(std::int64_t playlistId, const std::vector<std::int64_t>& trackIds) { bindings::ffiPlaylistAddTracks(playlistId, trackIds); }
void PrepCore::playlistRemoveTracks(std::int64_t playlistId, const std::vector<std::int64_t>& trackIds) { bindings::ffiPlaylistRemoveTracks(playlistId, trackIds); }
void PrepCore::playlistReorder(std::int64_t playlistId, const std::vector<std::int64_t>& orderedTrackIds) { bindings::ffiPlaylistReorder(playlistId, orderedTrackIds); }
std::string PrepCore::librarySearch(const std::string& query) { return bindings::ffiLibrarySearch(query); }

}  // namespace torvex::models
