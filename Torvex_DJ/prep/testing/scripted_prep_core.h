#pragma once

// ScriptedPrepCore: a preparation core that never reaches the real one. Each
// member answers from a table keyed by its own name ("libraryStats",
// "crateTracks", "importStart" ...) and records the call, so a test or a view
// tool can set what the screens see and read what they asked for.
//
// Answers: a member returning text answers the table's text as it stands; a
// member returning an id answers the decimal id of the text (a text that is
// no decimal id makes the member throw, so a mistyped answer shows up as the
// model's error rather than as id 0); members returning nothing ignore the
// table. A member without an answer gives an empty answer of the shape its
// records read: empty lists, zero counts, no running job, no key, a finished
// (state "done") status of the asked job, id 0 for a created crate or
// playlist and job id 1 for a started job.
//
// Failures: a member with a failure throws bindings::FfiError of the given
// case (state_unavailable unless said otherwise) and the message, which is
// what the generated wrappers throw for a failed operation. A failure wins
// over an answer. The call is recorded either way.
//
// Calls: one line per call in call order, the member's name then its
// arguments, each after one space: ids and counts decimal, bools 0/1, an
// absent optional "none", id lists comma-joined, texts verbatim
// ("playlistReorder 7 2,3,1", "duplicateResolve 4 12 1").
//
// Threads: any; every member takes the one lock (the model calls from its
// queue while a test sets answers from the main thread).
//
// PrepViewSeed: what every PrepModel made by QML's default constructor runs
// over while a seed is installed (a ScriptedPrepCore of its own with the
// seed's answers and failures). install and current: main thread, before the
// models are made.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bindings/core_call.h"
#include "shell/prep_core.h"

namespace torvex::models {

class ScriptedPrepCore final : public PrepCore {
 public:
  ScriptedPrepCore() = default;

  // The answer of the member named `op` from now on.
  void setAnswer(const std::string& op, std::string text);
  void clearAnswer(const std::string& op);
  // The member named `op` fails from now on with this case and message.
  void setFailure(const std::string& op, std::string message,
                  bindings::FfiErrorCase kind = bindings::FfiErrorCase::StateUnavailable);
  void clearFailure(const std::string& op);
  std::vector<std::string> calls() const;
  void clearCalls();

  void initialize(const std::string& dataDir) override;
  std::string libraryStats() override;
  std::string acoustidKeyStatus() override;
  void setAcoustidKey(const std::string& key) override;
  std::string activeJob() override;
  std::string jobStatus(std::uint64_t jobId) override;
  std::uint64_t importStart(const std::string& foldersJson) override;
  std::uint64_t analyzeStart(bool onlyMissing) override;
  std::uint64_t fingerprintStart(bool onlyMissing) override;
  std::uint64_t enrichStart(bool onlyMissing) override;
  std::uint64_t separateStart(bool onlyMissing) override;
  std::uint64_t duplicatesScanStart() override;
  void jobCancel(std::uint64_t jobId) override;
  std::string duplicateGroups() override;
  std::string duplicateResolve(std::int64_t groupId, std::int64_t keepTrackId, bool deleteFiles) override;
  void duplicateDismiss(std::int64_t groupId) override;
  std::string crateList() override;
  std::int64_t crateCreate(const std::string& name, std::optional<std::int64_t> parentId) override;
  std::int64_t crateCreateSmart(const std::string& name, std::optional<std::int64_t> parentId,
                                const std::string& rulesJson) override;
  void crateRename(std::int64_t crateId, const std::string& name) override;
  void crateDelete(std::int64_t crateId) override;
  void crateMove(std::int64_t crateId, std::optional<std::int64_t> newParentId) override;
  void crateSetColor(std::int64_t crateId, std::optional<std::int64_t> color) override;
  void crateSetRules(std::int64_t crateId, const std::string& rulesJson) override;
  std::string crateRules(std::int64_t crateId) override;
  std::string crateTracks(std::int64_t crateId, bool recursive) override;
  void crateAddTracks(std::int64_t crateId, const std::vector<std::int64_t>& trackIds) override;
  void crateRemoveTracks(std::int64_t crateId, const std::vector<std::int64_t>& trackIds) override;
  void crateReorder(std::int64_t crateId, const std::vector<std::int64_t>& orderedTrackIds) override;
  std::string crateQuery(const std::string& rulesJson, std::optional<std::uint32_t> limit) override;
  std::string tagList() override;
  void tagDelete(std::int64_t tagId) override;
  std::string trackTag(std::int64_t trackId, const std::string& name, bool add) override;
  std::string playlistList() override;
  std::int64_t playlistCreate(const std::string& name) override;
  void playlistRename(std::int64_t playlistId, const std::string& name) override;
  void playlistDelete(std::int64_t playlistId) override;
  std::string playlistTracks(std::int64_t playlistId) override;
  void playlistAddTracks(std::int64_t playlistId, const std::vector<std::int64_t>& trackIds) override;
  void playlistRemoveTracks(std::int64_t playlistId, const std::vector<std::int64_t>& trackIds) override;
  void playlistReorder(std::int64_t playlistId, const std::vector<std::int64_t>& orderedTrackIds) override;
  std::string librarySearch(const std::string& query) override;

 private:
  struct Failure {
    bindings::FfiErrorCase kind;
    std::string message;
  };

  // Records the call line, throws the op's failure, else answers its text
  // (or `fallback` without one).
  std::string serve(const std::string& op, const std::string& line, const std::string& fallback);
  std::int64_t serveId(const std::string& op, const std::string& line, std::int64_t fallback);

  mutable std::mutex mutex_;
  std::map<std::string, std::string> answers_;
  std::map<std::string, Failure> failures_;
  std::vector<std::string> calls_;
};

struct PrepViewSeed {
  // Member name to answer text, and member name to failure message.
  std::map<std::string, std::string> answers;
  std::map<std::string, std::string> failures;

  static void install(std::optional<PrepViewSeed> seed);
  static const std::optional<PrepViewSeed>& current();
  // A fresh scripted core with the seed's answers and failures.
  std::shared_ptr<ScriptedPrepCore> makeCore() const;
};

}  // namespace torvex::models
