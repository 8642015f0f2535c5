#pragma once

// The envelopes in which the core wraps library tracks; used only by the
// facade's readers.

#include <optional>
#include <string_view>
#include <vector>

#include "engine/records.h"

namespace torvex::facade::detail {

// {"track": Track or null}: the track; absent when the key is missing or
// null, or when the answer does not read.
std::optional<Track> decodeTrackEnvelope(std::string_view jsonText);

// {"tracks": [Track, ...]} with the key required: the list; absent when the
// key is missing or any track does not read.
std::optional<std::vector<Track>> decodeTrackListEnvelope(std::string_view jsonText);

}  // namespace torvex::facade::detail
