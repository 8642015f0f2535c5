#include "library/library_view_seed.h"

#include <nlohmann/json.hpp>

#include "bindings/core_call.h"
#include "shell/prep_records.h"

namespace torvex::models {

namespace {

// A function-local static is built on first use, so it does not depend on the start-up order of
// other statics. install and current share it without a lock.
std::optional<LibraryViewSeed>& slot() {
  static std::optional<LibraryViewSeed> seed;
  return seed;
}

// [[noreturn]] lets overrides that must return a value consist of this call alone.
[[noreturn]] void refuse() {
  throw bindings::FfiError(bindings::FfiErrorCase::StateUnavailable, "the library panel is drawn without a core");
}

// Answers from the seed; never reaches the core.
class SeededPrepCore final : public PrepCore {
 public:
  // The body decodes from seed_, because the parameter has been moved from by then. Without a job
  // text job_ stays empty: activeJob then answers null and jobStatus throws whatever the id.
  explicit SeededPrepCore(LibraryViewSeed seed) : seed_(std::move(seed)) {
    if (seed_.activeJobJson) job_ = PrepJobStatus::decode(std::string_view(*seed_.activeJobJson));
  }

  void initialize(const std::string&) override {}
  std::string crateList() override { return seed_.cratesJson; }
  std::string tagList() override { return seed_.tagsJson; }
  // A crate the seed has no tracks for answers an empty list, not an error. The bool makes no
  // difference here.
  std::string crateTracks(std::int64_t crateId, bool) override {
    const auto it = seed_.crateTracksJson.find(crateId);
    return it != seed_.crateTracksJson.end() ? it->second : std::string(R"({"tracks":[]})");
  }
  // The limit is ignored, so a seeded list comes back whole.
  std::string crateQuery(const std::string& rulesJson, std::optional<std::uint32_t>) override {
    // The panel asks for one tag condition; its value names the seeded list.
    const nlohmann::json rules = nlohmann::json::parse(rulesJson, nullptr, false);
    // Parsing was told not to throw, so malformed text gives a discarded value that fails
    // is_object. That test must come first, since value() throws on anything but an object. For
    // example, {"field":"tag","value":"House"} looks up "House" in tagTracksJson.
    if (rules.is_object() && rules.value("field", "") == "tag" && rules.contains("value") &&
        rules["value"].is_string()) {
      const auto it = seed_.tagTracksJson.find(rules["value"].get<std::string>());
      if (it != seed_.tagTracksJson.end()) return it->second;
    }
    // Reached by malformed rules, other conditions and tags the seed does not hold.
    return R"({"tracks":[],"total":0,"count":0})";
  }
  // Accepted and dropped, so a refresh afterwards shows the same seeded tracks.
  void crateAddTracks(std::int64_t, const std::vector<std::int64_t>&) override {}
  std::string activeJob() override {
    // A job in another state is not reported as active, yet jobStatus still answers for its id. A
    // running job 7 gives {"job_id":7}.
    if (job_ && job_->state == "running") return R"({"job_id":)" + std::to_string(job_->jobId) + "}";
    return R"({"job_id":null})";
  }
  std::string jobStatus(std::uint64_t jobId) override {
    // job_ is set only from activeJobJson, so the text is present whenever an id matches.
    if (job_ && job_->jobId == jobId) return *seed_.activeJobJson;
    throw bindings::FfiError(bindings::FfiErrorCase::StateUnavailable,
                             "unknown prep job id " + std::to_string(jobId));
  }
  std::uint64_t importStart(const std::string&) override { refuse(); }

  // The overrides from here on have no seeded answer. A pure virtual member added to PrepCore
  // needs an override here too, or this class can no longer be instantiated.
  std::string libraryStats() override { refuse(); }
  std::string acoustidKeyStatus() override { refuse(); }
  void setAcoustidKey(const std::string&) override { refuse(); }
  std::uint64_t analyzeStart(bool) override { refuse(); }
  std::uint64_t fingerprintStart(bool) override { refuse(); }
  std::uint64_t enrichStart(bool) override { refuse(); }
  std::uint64_t separateStart(bool) override { refuse(); }
  std::uint64_t duplicatesScanStart() override { refuse(); }
  void jobCancel(std::uint64_t) override { refuse(); }
  std::string duplicateGroups() override { refuse(); }
  std::string duplicateResolve(std::int64_t, std::int64_t, bool) override { refuse(); }
  void duplicateDismiss(std::int64_t) override { refuse(); }
  std::int64_t crateCreate(const std::string&, std::optional<std::int64_t>) override { refuse(); }
  std::int64_t crateCreateSmart(const std::string&, std::optional<std::int64_t>, const std::string&) override {
    refuse();
  }
  void crateRename(std::int64_t, const std::string&) override { refuse(); }
  void crateDelete(std::int64_t) override { refuse(); }
  void crateMove(std::int64_t, std::optional<std::int64_t>) override { refuse(); }
  void crateSetColor(std::int64_t, std::optional<std::int64_t>) override { refuse(); }
  void crateSetRules(std::int64_t, const std::string&) override { refuse(); }
  std::string crateRules(std::int64_t) override { refuse(); }
  void crateRemoveTracks(std::int64_t, const std::vector<std::int64_t>&) override { refuse(); }
  void crateReorder(std::int64_t, const std::vector<std::int64_t>&) override { refuse(); }
  void tagDelete(std::int64_t) override { refuse(); }
  std::string trackTag(std::int64_t, const std::string&, bool) override { refuse(); }
  std::string playlistList() override { refuse(); }
  std::int64_t playlistCreate(const std::string&) override { refuse(); }
  void playlistRename(std::int64_t, const std::string&) override { refuse(); }
  void playlistDelete(std::int64_t) override { refuse(); }
  std::string playlistTracks(std::int64_t) override { refuse(); }
  void playlistAddTracks(std::int64_t, const std::vector<std::int64_t>&) override { refuse(); }
  void playlistRemoveTracks(std::int64_t, const std::vector<std::int64_t>&) override { refuse(); }
  void playlistReorder(std::int64_t, const std::vector<std::int64_t>&) override { refuse(); }
  std::string librarySearch(const std::string&) override { refuse(); }

 private:
  const LibraryViewSeed seed_;
  std::optional<PrepJobStatus> job_;
};

}  // namespace

// An empty optional removes the seed, after which libraryPanelCore returns to the shared core.
void LibraryViewSeed::install(std::optional<LibraryViewSeed> seed) { slot() = std::move(seed); }

// The reference is to the slot itself, so the next install changes what it shows.
const std::optional<LibraryViewSeed>& LibraryViewSeed::current() { return slot(); }

std::shared_ptr<PrepCore> seededPrepCore(const LibraryViewSeed& seed) {
  return std::make_shared<SeededPrepCore>(seed);
}

std::shared_ptr<PrepCore> libraryPanelCore() {
  const auto& seed = LibraryViewSeed::current();
  return seed ? seededPrepCore(*seed) : PrepCore::shared();
}

}  // namespace torvex::models
