#pragma once

// Session snapshot and deck readers: the bodies of ffi_session_snapshot,
// ffi_deck_snapshot and ffi_deck_waveform. Any thread; read-only. They take
// no lock of their own: each engine read takes its own copy, so one snapshot
// is not one atomic picture of the engine.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "audio_engine/params.h"
#include "ffi_common/ffi_error.h"

namespace torvex::audio_engine {
class RealtimeEngine;
}

namespace torvex::ffi {

inline constexpr std::string_view kSnapshotUnavailableMessage = "realtime engine unavailable";
inline constexpr std::string_view kNoTrackLoadedMessage = "deck has no track loaded";

// The nineteen-key object of one deck's record of a parameter-block copy.
nlohmann::json deck_param_json(const audio_engine::DeckParamFrame& deck);

// The whole live state as compact JSON with sorted keys; without an engine
// every key is null and "error" says so. Never fails.
std::string ffi_session_snapshot();

// One deck's transport record, written in its own field order.
FfiResult<std::string> ffi_deck_snapshot(std::string_view deck);

// A peak overview of the deck's loaded audio in `bins` bins (brought into
// 16..20000).
FfiResult<std::string> ffi_deck_waveform(std::string_view deck, std::uint32_t bins);

}  // namespace torvex::ffi
