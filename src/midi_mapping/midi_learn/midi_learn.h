#pragma once

// MIDI learn: one process-wide learn state. While it is open the runtime's
// apply thread offers it every event first; the first event of an accepted
// port is held until `next` hands it out, and `assign` writes a binding for
// the captured (or a named) control into a user mapping file and reloads
// the runtime's maps.
//
// Replies are JSON objects (keys in ascending order); failures are texts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/result.h"
#include "midi/midi.h"
#include "midi_mapping/midi_mapping.h"

namespace torvex::midi_learn {

using Reply = nlohmann::json;

struct Captured {
  std::string device_id;
  std::string device;
  midi_mapping::MidiEventType event_type = midi_mapping::MidiEventType::NoteOn;
  std::uint8_t channel = 0;
  std::optional<std::uint8_t> number;
  std::int32_t value = 0;

  static Captured from_event(std::string device_id, std::string device, const midi::MidiEvent& event);
  // {"channel", "device", "device_id", "event_type", "number", "value", "value_shape"}
  Reply descriptor() const;
};

struct AssignControl {
  std::string event_type;
  std::uint8_t channel = 0;
  std::optional<std::uint8_t> number;
};

struct AssignValueMapping {
  std::optional<std::uint8_t> input_min;
  std::optional<std::uint8_t> input_max;
  std::optional<double> output_min;
  std::optional<double> output_max;
  std::optional<std::string> curve;
};

struct AssignRequest {
  nlohmann::json action;
  std::optional<std::string> device;
  std::optional<std::string> deck;
  std::optional<AssignValueMapping> value_mapping;
  std::optional<AssignControl> control;
  std::optional<std::string> label;

  // From a JSON object ("action", "device", "deck", "valueMapping",
  // "control", "label"; null counts as absent).
  static foundation::Result<AssignRequest> read(const nlohmann::json& value);
};

bool offer(const std::string& device_id, const std::string& device_name, const midi::MidiEvent& event);
Reply start(const std::optional<std::string>& device);
foundation::Result<Reply, std::string> next(std::uint64_t wait_ms);
foundation::Result<Reply, std::string> assign(const std::filesystem::path& data_dir, const AssignRequest& request);
Reply stop();
Reply status();
bool session_active();

// The file name a new map for the port gets: lower case, every character
// but letters and digits as "-", "controller" when nothing is left.
std::string file_name_for(std::string_view device);

}  // namespace torvex::midi_learn
