#pragma once

// Chapters as the recording tests build them.

#include <optional>
#include <string>

#include "set_recording/chapters.h"

namespace torvex::set_recording::fixtures {

// A track chapter stamped by a deck play.
inline chapters::Chapter track(std::string title, std::optional<std::string> artist, std::uint64_t ms) {
  chapters::Chapter c;
  c.title = std::move(title);
  c.artist = std::move(artist);
  c.source = "deck_play";
  c.start_ms = ms;
  return c;
}

// A marker chapter stamped by an announcement.
inline chapters::Chapter marker(std::string title, std::uint64_t ms) {
  chapters::Chapter c = track(std::move(title), std::nullopt, ms);
  c.kind = chapters::ChapterKind::Marker;
  c.source = "announce";
  return c;
}

}  // namespace torvex::set_recording::fixtures
