#pragma once

// The state a view tool gives the library panel's models when it draws the
// panel without a core: every LibrarySidebarModel and LibraryImportModel
// made while a seed is installed starts from it and talks to a stand-in of
// the preparation core that answers from the seed and calls no core
// operation (no library, no job table). Without a seed the models use the
// real core.
//
// install and current: main thread, before the models are made.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/prep_core.h"

namespace torvex::models {

struct LibraryViewSeed {
  // The crate-list and tag-list answers ({"count", "crates"} / {"count", "tags"}).
  std::string cratesJson = R"({"count":0,"crates":[]})";
  std::string tagsJson = R"({"count":0,"tags":[]})";
  // The selected filter: "all", or a crate id, or a tag name.
  std::optional<std::int64_t> filterCrate;
  std::optional<std::string> filterTag;
  // The track-list answers ({"tracks": [...]}) of crates by id and of tags by name.
  std::map<std::int64_t, std::string> crateTracksJson;
  std::map<std::string, std::string> tagTracksJson;
  // The status of the job the import model follows (a job status answer),
  // and its message.
  std::optional<std::string> activeJobJson;
  std::optional<std::string> message;

  static void install(std::optional<LibraryViewSeed> seed);
  static const std::optional<LibraryViewSeed>& current();
};

// The stand-in core of a seed: answers the crate list, tag list, crate
// tracks, tag queries, running job and job status from the seed; adds no
// tracks; refuses to start a job (state_unavailable); every other member
// throws the same refusal.
std::shared_ptr<PrepCore> seededPrepCore(const LibraryViewSeed& seed);
// The core the library panel's models start on: the seed's when one is set,
// else the shared core.
std::shared_ptr<PrepCore> libraryPanelCore();

}  // namespace torvex::models
