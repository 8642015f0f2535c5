#pragma once

// PrepCore: the preparation, crate, playlist, tag and search operations the
// preparation model and the library panel's models call, one member per
// generated wrapper (same words, without "ffi"). The base class calls the
// wrappers, so it is the real core; tests derive from it to slow a call down,
// count calls or answer what the core cannot produce, and leave the rest to
// the core.
//
// Members throw what the wrappers throw (bindings::FfiError for a failed
// operation). Threads: any; the models call them on their serial queues.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torvex::models {

class PrepCore {
 public:
  virtual ~PrepCore() = default;

  // The one real core, shared by every model that is given none.
  static std::shared_ptr<PrepCore> shared();

  virtual void initialize(const std::string& dataDir);
  virtual std::string libraryStats();
  virtual std::string acoustidKeyStatus();
  virtual void setAcoustidKey(const std::string& key);
  virtual std::string activeJob();
  virtual std::string jobStatus(std::uint64_t jobId);
  virtual std::uint64_t importStart(const std::string& foldersJson);
  virtual std::uint64_t analyzeStart(bool onlyMissing);
  virtual std::uint64_t fingerprintStart(bool onlyMissing);
  virtual std::uint64_t enrichStart(bool onlyMissing);
  virtual std::uint64_t separateStart(bool onlyMissing);
  virtual std::uint64_t duplicatesScanStart();
  virtual void jobCancel(std::uint64_t jobId);
  virtual std::string duplicateGroups();
  virtual std::string duplicateResolve(std::int64_t groupId, std::int64_t keepTrackId, bool deleteFiles);
  virtual void duplicateDismiss(std::int64_t groupId);
  virtual std::string crateList();
  virtual std::int64_t crateCreate(const std::string& name, std::optional<std::int64_t> parentId);
  virtual std::int64_t crateCreateSmart(const std::string& name, std::optional<std::int64_t> parentId, const std::string& rulesJson);
  virtual void crateRename(std::int64_t crateId, const std::string& name);
  virtual void crateDelete(std::int64_t crateId);
  virtual void crateMove(std::int64_t crateId, std::optional<std::int64_t> newParentId);
  virtual void crateSetColor(std::int64_t crateId, std::optional<std::int64_t> color);
  virtual void crateSetRules(std::int64_t crateId, const std::string& rulesJson);
  virtual std::string crateRules(std::int64_t crateId);
  virtual std::string crateTracks(std::int64_t crateId, bool recursive);
  virtual void crateAddTracks(std::int64_t crateId, const std::vector<std::int64_t>& trackIds);
  virtual void crateRemoveTracks(std::int64_t crateId, const std::vector<std::int64_t>& trackIds);
  virtual void crateReorder(std::int64_t crateId, const std::vector<std::int64_t>& orderedTrackIds);
  virtual std::string crateQuery(const std::string& rulesJson, std::optional<std::uint32_t> limit);
  virtual std::string tagList();
  virtual void tagDelete(std::int64_t tagId);
  virtual std::string trackTag(std::int64_t trackId, const std::string& name, bool add);
  virtual std::string playlistList();
  virtual std::int64_t playlistCreate(const std::string& name);
  virtual void playlistRename(std::int64_t playlistId, const std::string& name);
  virtual void playlistDelete(std::int64_t playlistId);
  virtual std::string playlistTracks(std::int64_t playlistId);
  virtual void playlistAddTracks(std::int64_t playlistId, const std::vector<std::int64_t>& trackIds);
  virtual void playlistRemoveTracks(std::int64_t playlistId, const std::vector<std::int64_t>& trackIds);
  virtual void playlistReorder(std::int64_t playlistId, const std::vector<std::int64_t>& orderedTrackIds);
  virtual std::string librarySearch(const std::string& query);
};

}  // namespace torvex::models
