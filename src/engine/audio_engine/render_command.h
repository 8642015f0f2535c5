#pragma once

// RenderCommand: the only message control code sends to the render cores.
// Built on any thread, moved into a core's channel, owned by the receiving
// core from then on. Copies copy plain fields and share audio buffers and the
// scratch schedule (no audio is copied).

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "engine_types/engine_types.h"
#include "scratch/scratch.h"

namespace torvex::audio_engine {

struct LoadDeck {
  EngineDeck deck = EngineDeck::A;
  bool autoplay = false;
  DeckAudio audio;
};
// A start at a given frame of another deck: the render starts the deck in
// the block in which `anchor` reaches `frame` (a position in the anchor's
// current audio), or in the next block when the anchor does not play. A deck
// started by its running anchor starts that block from as far before its
// position as it plays until the anchor reaches the frame (never before its
// audio's start): its position is heard with the anchor's frame.
struct PlayAt {
  EngineDeck anchor = EngineDeck::A;
  std::uint64_t frame = 0;
};
struct Play {
  Play(EngineDeck d = EngineDeck::A) noexcept : deck(d) {}  // NOLINT: Play{deck} as for the other commands
  Play(EngineDeck d, bool raise, std::optional<PlayAt> start_at) noexcept
      : deck(d), raise_volume(raise), at(start_at) {}

  EngineDeck deck = EngineDeck::A;
  // A deck at a volume below 0.01 is raised to 0.75 when it starts; false
  // leaves the volume as it stands (a deck faded in by its sender).
  bool raise_volume = true;
  // None: at once. A later transport command of the deck (play, pause,
  // stop, seek, load) drops a start that has not happened yet.
  std::optional<PlayAt> at;
};
struct Pause {
  EngineDeck deck = EngineDeck::A;
};
struct Stop {
  EngineDeck deck = EngineDeck::A;
};
// `frame` is a position in the deck's current audio.
struct Seek {
  EngineDeck deck = EngineDeck::A;
  std::uint64_t frame = 0;
  // A seek starts the deck (with a fade-in); false only moves the playhead
  // and leaves the deck as it is (a new core's paused decks).
  bool play = true;
};
struct SetLoop {
  EngineDeck deck = EngineDeck::A;
  bool enabled = true;
  std::uint64_t start_frame = 0;
  std::uint64_t end_frame = 0;
};
struct ClearLoop {
  EngineDeck deck = EngineDeck::A;
};
struct Scratch {
  EngineDeck deck = EngineDeck::A;
  std::shared_ptr<const scratch::ScratchSchedule> schedule;
};
struct ReplaceAudio {
  EngineDeck deck = EngineDeck::A;
  bool keep_position = false;
  bool keylocked = false;
  DeckAudio audio;
};
struct ClipLoad {
  std::uint8_t slot = 0;
  DeckAudio audio;
};
struct ClipLaunch {
  std::uint8_t slot = 0;
  float velocity = 1.0f;
  bool scheduled = false;
  std::uint8_t anchor_deck = 0;
  std::uint64_t start_frame = 0;
};
struct ClipRelease {
  std::uint8_t slot = 0;
};
struct ClipStop {
  std::uint8_t slot = 0;
};
struct ClipClear {
  std::uint8_t slot = 0;
};

// Tags 0..13 in this order.
using RenderCommand = std::variant<LoadDeck, Play, Pause, Stop, Seek, SetLoop, ClearLoop, Scratch, ReplaceAudio,
                                   ClipLoad, ClipLaunch, ClipRelease, ClipStop, ClipClear>;

// Capacities of the engine's channels.
inline constexpr std::size_t kCommandChannelCapacity = 2048;
inline constexpr std::size_t kDropChannelCapacity = 16;

}  // namespace torvex::audio_engine
