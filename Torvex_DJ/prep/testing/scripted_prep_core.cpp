/*
 * Answers PrepCore calls from tables held in memory. Each member turns its arguments into one text
 * line and passes it to serve with its own name as key and a default answer; serve records the
 * line, then throws or answers under the one lock. Members that give an id go through serveId,
 * which also parses the text. No state is kept between calls beyond the tables and the record, so
 * a created playlist does not show up in playlistList. The seed part at the end fills fresh cores
 * from one process-wide slot.
 */
#include "prep/testing/scripted_prep_core.h"

#include <charconv>
#include <stdexcept>
#include <system_error>

#include "foundation/numbers.h"
#include "prep/prep_model.h"

namespace torvex::models {

namespace {

// line appends its parts with +=, where a raw bool would go in as the character with code 0 or 1,
// so bools become digits first.
std::string flag(bool value) { return value ? "1" : "0"; }

// A missing value still takes its place on the line, so crateCreate with the name Warmup and no
// parent reads "crateCreate Warmup none". Used for signed ids and colours and for the unsigned
// query limit.
template <class Int>
std::string optional(const std::optional<Int>& value) {
  return value ? foundation::integer_text(*value) : std::string("none");
}

std::string idList(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The comma goes before each id but the first, so 2, 3, 1 gives "2,3,1". An empty list gives
    // empty text, and the call line then ends in a space: "crateReorder 7 ".
    if (i > 0) out.push_back(',');
    out += foundation::integer_text(ids[i]);
  }
  return out;
}

// "op a b c": the op and each argument after one space.
template <class... Parts>
std::string line(const std::string& op, const Parts&... parts) {
  // The fold runs left to right, so the arguments keep their order. Spaces inside a part are not
  // escaped: crate 7 renamed to Late Set gives "crateRename 7 Late Set".
  std::string out = op;
  ((out += ' ', out += parts), ...);
  return out;
}

constexpr const char* kEmptyTracks = R"({"count":0,"tracks":[]})";

// A local static is built on first use, so it does not depend on the order in which files
// initialise their globals. Access takes no lock.
std::optional<PrepViewSeed>& seedSlot() {
  static std::optional<PrepViewSeed> seed;
  return seed;
}

}  // namespace

// The op is not checked against the member names: a misspelt one is stored but no member looks it
// up. An id text is checked only when the member is called.
void ScriptedPrepCore::setAnswer(const std::string& op, std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_[op] = std::move(text);
}

void ScriptedPrepCore::clearAnswer(const std::string& op) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.erase(op);
}

// Stays in force until clearFailure. An answer set for the same op is kept underneath and counts
// again once the failure is cleared.
void ScriptedPrepCore::setFailure(const std::string& op, std::string message, bindings::FfiErrorCase kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_[op] = Failure{kind, std::move(message)};
}

void ScriptedPrepCore::clearFailure(const std::string& op) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.erase(op);
}

// Hands out a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<std::string> ScriptedPrepCore::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void ScriptedPrepCore::clearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

std::string ScriptedPrepCore::serve(const std::string& op, const std::string& callLine, const std::string& fallback) {
  // Held until the returned text is built, and released by the throw as well. The mutex is not
  // recursive, so nothing called from here may lock it again.
  std::lock_guard<std::mutex> lock(mutex_);
  // Must come before the failure lookup, or a failing call would leave no line.
  calls_.push_back(callLine);
  if (const auto failure = failures_.find(op); failure != failures_.end()) {
    throw bindings::FfiError(failure->second.kind, failure->second.message);
  }
  const auto answer = answers_.find(op);
  return answer != answers_.end() ? answer->second : fallback;
}

std::int64_t ScriptedPrepCore::serveId(const std::string& op, const std::string& callLine, std::int64_t fallback) {
  // The default id travels as text too, so scripted and default answers take the same path through
  // the parser.
  const std::string text = serve(op, callLine, foundation::integer_text(fallback));
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Both tests are needed: "12x" parses as 12 without an error but stops before the x, while an
  // empty text or a number beyond 64 bits sets the error. "-3" is accepted.
  if (error != std::errc() || end != text.data() + text.size()) {
    throw std::invalid_argument("the scripted answer of " + op + " is no decimal id: " + text);
  }
  return id;
}

// The answer is dropped, but serve may still throw a scripted failure; the same holds for the
// other members that return nothing.
void ScriptedPrepCore::initialize(const std::string& dataDir) { serve("initialize", line("initialize", dataDir), {}); }

std::string ScriptedPrepCore::libraryStats() {
  return serve("libraryStats", "libraryStats",
               R"({"total":0,"missing_bpm":0,"missing_key":0,"missing_fingerprint":0,"unenriched":0,"missing_art":0})");
}

std::string ScriptedPrepCore::acoustidKeyStatus() {
  return serve("acoustidKeyStatus", "acoustidKeyStatus", R"({"present":false,"source":null})");
}

void ScriptedPrepCore::setAcoustidKey(const std::string& key) {
  serve("setAcoustidKey", line("setAcoustidKey", key), {});
}

std::string ScriptedPrepCore::activeJob() { return serve("activeJob", "activeJob", R"({"job_id":null})"); }

std::string ScriptedPrepCore::jobStatus(std::uint64_t jobId) {
  // The asked id is written into the default, so jobStatus(5) answers with "job_id":5 and a caller
  // that compares ids finds its own job.
  const std::string fallback = R"({"job_id":)" + foundation::integer_text(jobId) +
                               R"(,"kind":"import","state":"done","done":0,"total":0,"current":"","errors":[],)"
                               R"("error_count":0,"succeeded":0,"skipped":0})";
  return serve("jobStatus", line("jobStatus", foundation::integer_text(jobId)), fallback);
}

std::uint64_t ScriptedPrepCore::importStart(const std::string& foldersJson) {
  // Job ids pass through the signed parser, so a scripted one must lie between 0 and
  // 9223372036854775807 to come back unchanged.
  return static_cast<std::uint64_t>(serveId("importStart", line("importStart", foldersJson), 1));
}

std::uint64_t ScriptedPrepCore::analyzeStart(bool onlyMissing) {
  return static_cast<std::uint64_t>(serveId("analyzeStart", line("analyzeStart", flag(onlyMissing)), 1));
}

std::uint64_t ScriptedPrepCore::fingerprintStart(bool onlyMissing) {
  return static_cast<std::uint64_t>(serveId("fingerprintStart", line("fingerprintStart", flag(onlyMissing)), 1));
}

std::uint64_t ScriptedPrepCore::enrichStart(bool onlyMissing) {
  return static_cast<std::uint64_t>(serveId("enrichStart", line("enrichStart", flag(onlyMissing)), 1));
}

std::uint64_t ScriptedPrepCore::separateStart(bool onlyMissing) {
  return static_cast<std::uint64_t>(serveId("separateStart", line("separateStart", flag(onlyMissing)), 1));
}

std::uint64_t ScriptedPrepCore::duplicatesScanStart() {
  return static_cast<std::uint64_t>(serveId("duplicatesScanStart", "duplicatesScanStart", 1));
}

void ScriptedPrepCore::jobCancel(std::uint64_t jobId) { serve("jobCancel", line("jobCancel", foundation::integer_text(jobId)), {}); }

std::string ScriptedPrepCore::duplicateGroups() {
  return serve("duplicateGroups", "duplicateGroups", R"({"count":0,"groups":[]})");
}

std::string ScriptedPrepCore::duplicateResolve(std::int64_t groupId, std::int64_t keepTrackId, bool deleteFiles) {
  // Echoes both ids: group 4 keeping track 12 answers "group_id":4 and "kept_track_id":12 with
  // zero counts. deleteFiles shows only in the call line.
  const std::string fallback = R"({"group_id":)" + foundation::integer_text(groupId) + R"(,"kept_track_id":)" + foundation::integer_text(keepTrackId) +
                               R"(,"removed_from_library":0,"files_trashed":0,"errors":[]})";
  return serve("duplicateResolve", line("duplicateResolve", foundation::integer_text(groupId), foundation::integer_text(keepTrackId), flag(deleteFiles)),
               fallback);
}

void ScriptedPrepCore::duplicateDismiss(std::int64_t groupId) {
  serve("duplicateDismiss", line("duplicateDismiss", foundation::integer_text(groupId)), {});
}

std::string ScriptedPrepCore::crateList() { return serve("crateList", "crateList", R"({"count":0,"crates":[]})"); }

std::int64_t ScriptedPrepCore::crateCreate(const std::string& name, std::optional<std::int64_t> parentId) {
  return serveId("crateCreate", line("crateCreate", name, optional(parentId)), 0);
}

std::int64_t ScriptedPrepCore::crateCreateSmart(const std::string& name, std::optional<std::int64_t> parentId,
                                                const std::string& rulesJson) {
  // The rules text is recorded as handed in, neither parsed nor checked.
  return serveId("crateCreateSmart", line("crateCreateSmart", name, optional(parentId), rulesJson), 0);
}

void ScriptedPrepCore::crateRename(std::int64_t crateId, const std::string& name) {
  serve("crateRename", line("crateRename", foundation::integer_text(crateId), name), {});
}

void ScriptedPrepCore::crateDelete(std::int64_t crateId) {
  serve("crateDelete", line("crateDelete", foundation::integer_text(crateId)), {});
}

void ScriptedPrepCore::crateMove(std::int64_t crateId, std::optional<std::int64_t> newParentId) {
  serve("crateMove", line("crateMove", foundation::integer_text(crateId), optional(newParentId)), {});
}

void ScriptedPrepCore::crateSetColor(std::int64_t crateId, std::optional<std::int64_t> color) {
  serve("crateSetColor", line("crateSetColor", foundation::integer_text(crateId), optional(color)), {});
}

void ScriptedPrepCore::crateSetRules(std::int64_t crateId, const std::string& rulesJson) {
  serve("crateSetRules", line("crateSetRules", foundation::integer_text(crateId), rulesJson), {});
}

// With this default parseBuilderRules gives none, as "null" is no condition and no group.
std::string ScriptedPrepCore::crateRules(std::int64_t crateId) {
  // A manual crate's rules read as the four characters null.
  return serve("crateRules", line("crateRules", foundation::integer_text(crateId)), "null");
}

std::string ScriptedPrepCore::crateTracks(std::int64_t crateId, bool recursive) {
  // Answers are keyed by member, not by crate: one scripted text serves every crateId and both
  // values of recursive, and only the recorded line tells the calls apart.
  return serve("crateTracks", line("crateTracks", foundation::integer_text(crateId), flag(recursive)), kEmptyTracks);
}

void ScriptedPrepCore::crateAddTracks(std::int64_t crateId, const std::vector<std::int64_t>& trackIds) {
  serve("crateAddTracks", line("crateAddTracks", foundation::integer_text(crateId), idList(trackIds)), {});
}

void ScriptedPrepCore::crateRemoveTracks(std::int64_t crateId, const std::vector<std::int64_t>& trackIds) {
  serve("crateRemoveTracks", line("crateRemoveTracks", foundation::integer_text(crateId), idList(trackIds)), {});
}

void ScriptedPrepCore::crateReorder(std::int64_t crateId, const std::vector<std::int64_t>& orderedTrackIds) {
  serve("crateReorder", line("crateReorder", foundation::integer_text(crateId), idList(orderedTrackIds)), {});
}

std::string ScriptedPrepCore::crateQuery(const std::string& rulesJson, std::optional<std::uint32_t> limit) {
  // Has its own default because its answer carries a total beside the count, which kEmptyTracks
  // lacks.
  return serve("crateQuery", line("crateQuery", rulesJson, optional(limit)), R"({"total":0,"count":0,"tracks":[]})");
}

std::string ScriptedPrepCore::tagList() { return serve("tagList", "tagList", R"({"count":0,"tags":[]})"); }

void ScriptedPrepCore::tagDelete(std::int64_t tagId) { serve("tagDelete", line("tagDelete", foundation::integer_text(tagId)), {}); }

std::string ScriptedPrepCore::trackTag(std::int64_t trackId, const std::string& name, bool add) {
  // The tags stay empty even after an add; the trailing 1 or 0 of the call line tells adding from
  // removing, as in "trackTag 9 peak-hour 1".
  const std::string fallback = R"({"track_id":)" + foundation::integer_text(trackId) + R"(,"tags":[]})";
  return serve("trackTag", line("trackTag", foundation::integer_text(trackId), name, flag(add)), fallback);
}

std::string ScriptedPrepCore::playlistList() {
  return serve("playlistList", "playlistList", R"({"count":0,"playlists":[]})");
}

std::int64_t ScriptedPrepCore::playlistCreate(const std::string& name) {
  return serveId("playlistCreate", line("playlistCreate", name), 0);
}

void ScriptedPrepCore::playlistRename(std::int64_t playlistId, const std::string& name) {
  serve("playlistRename", line("playlistRename", foundation::integer_text(playlistId), name), {});
}

void ScriptedPrepCore::playlistDelete(std::int64_t playlistId) {
  serve("playlistDelete", line("playlistDelete", foundation::integer_text(playlistId)), {});
}

std::string ScriptedPrepCore::playlistTracks(std::int64_t playlistId) {
  return serve("playlistTracks", line("playlistTracks", foundation::integer_text(playlistId)), kEmptyTracks);
}

void ScriptedPrepCore::playlistAddTracks(std::int64_t playlistId, const std::vector<std::int64_t>& trackIds) {
  serve("playlistAddTracks", line("playlistAddTracks", foundation::integer_text(playlistId), idList(trackIds)), {});
}

void ScriptedPrepCore::playlistRemoveTracks(std::int64_t playlistId, const std::vector<std::int64_t>& trackIds) {
  serve("playlistRemoveTracks", line("playlistRemoveTracks", foundation::integer_text(playlistId), idList(trackIds)), {});
}

void ScriptedPrepCore::playlistReorder(std::int64_t playlistId, const std::vector<std::int64_t>& orderedTrackIds) {
  serve("playlistReorder", line("playlistReorder", foundation::integer_text(playlistId), idList(orderedTrackIds)), {});
}

std::string ScriptedPrepCore::librarySearch(const std::string& query) {
  return serve("librarySearch", line("librarySearch", query), kEmptyTracks);
}

void PrepViewSeed::install(std::optional<PrepViewSeed> seed) {
  // The slot is filled before the maker is chosen, since the choice reads it. The maker captures
  // nothing and looks at the slot when it runs, so it uses the seed of that moment and may run
  // only while one is installed. Without a seed an empty maker is set.
  seedSlot() = std::move(seed);
  PrepModel::setDefaultCoreMaker(seedSlot() ? PrepModel::CoreMaker([] { return seedSlot()->makeCore(); })
                                           : PrepModel::CoreMaker());
}

// Refers to the live slot, so what the caller sees changes with the next install.
const std::optional<PrepViewSeed>& PrepViewSeed::current() { return seedSlot(); }

std::shared_ptr<ScriptedPrepCore> PrepViewSeed::makeCore() const {
  auto core = std::make_shared<ScriptedPrepCore>();
  for (const auto& [op, text] : answers) core->setAnswer(op, text);
  // The seed holds messages only, so its failures take setFailure's default case,
  // StateUnavailable.
  for (const auto& [op, message] : failures) core->setFailure(op, message);
  return core;
}

}  // namespace torvex::models
