#pragma once

// ID3v2.4 chapter frames (CTOC + CHAP) of a set, and reading them back.
// TagLib types; kept out of the module's public header.

#include <taglib/id3v2tag.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "set_recording/chapters.h"

namespace torvex::set_recording::detail {

// Adds a top-level ordered "toc1" CTOC and one CHAP per track chapter
// (chp000, chp001 ...; end = next start, or duration_ms for the last), each
// with TIT2/TPE1 in UTF-8. Nothing for a set without track chapters.
void apply_id3_chapters(TagLib::ID3v2::Tag& tag, std::span<const chapters::Chapter> chapters,
                        std::uint64_t duration_ms);

// Every CHAP frame in tag order as a "id3" track chapter, sorted by start (stable).
std::vector<chapters::Chapter> chapters_from_id3(const TagLib::ID3v2::Tag& tag);

// Writes the set's ID3 tag (TIT2 = title, TPE1 = "Torvex DJ", the chapters)
// as an "ID3 " chunk into the WAV file at `wav_path` (any file name).
foundation::Result<void> embed_id3(const std::filesystem::path& wav_path, const std::string& title,
                                   std::span<const chapters::Chapter> chapters, std::uint64_t duration_ms);

}  // namespace torvex::set_recording::detail
