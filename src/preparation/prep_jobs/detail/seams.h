#pragma once

// The places where tests put the system's refusals in reach: starting a
// thread, and the moving of a file into the trash; and the one where they
// shorten the enrichment's waits on MusicBrainz.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "foundation/result.h"

namespace torvex::prep_jobs::detail {

// Starts a detached thread named `name` running `body`; answers none when it
// runs, else the system's reason. The default starts a real thread.
using ThreadStarter = std::function<std::optional<std::string>(std::string name, std::function<void()> body)>;
// Replaces the starter (an empty one restores the default). For tests.
void set_thread_starter(ThreadStarter starter);

// Moves `file` into `folder` under its own name (or "unnamed"), else
// "1-name", "2-name" ..., never replacing a file there. Renames when it can;
// across file systems copies to a temporary name in the folder, flushes it to
// disk, checks its size, gives it the free name and only then unlinks the
// source. A failed copy removes its part; on success the file is whole at
// exactly one of its two places at every moment but the instant between
// naming the copy and unlinking the source (when it is whole at both).
// Answers the new path.
foundation::Result<std::filesystem::path> move_into_folder(const std::filesystem::path& file,
                                                           const std::filesystem::path& folder);

// Forces move_into_folder to copy as if the folder were on another file
// system. For tests.
void set_force_copy(bool force);

// The pace of the enrichment's MusicBrainz lookups: how long each request
// holds the service's gate, and the wait before a lookup's first retry. The
// defaults are the service's one request a second and 1 s.
struct MusicBrainzPace {
  std::chrono::milliseconds request_spacing{std::chrono::seconds(1)};
  std::chrono::milliseconds first_retry_wait{std::chrono::seconds(1)};
};
// Sets the pace of the enrichment jobs started from now on. For tests.
void set_musicbrainz_pace(MusicBrainzPace pace);

}  // namespace torvex::prep_jobs::detail
