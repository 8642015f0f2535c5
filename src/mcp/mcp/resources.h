#pragma once

// The read-only resources the MCP servers announce, the text contents item
// a resource is answered with, and the application handle through which the
// web-view shell's readers reach its state.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "mcp_params/deck_params.h"

namespace torvex::mcp {

// One channel of the shell's mixer model, as the model holds it.
struct ShellMixerChannel {
  float volume = 1.0f;
  float gain_db = 0.0f;
  float trim_db = 0.0f;
  bool cue_enabled = false;
  float vu_level = 0.0f;
  float vu_peak = 0.0f;
  float peak_hold_time = 0.0f;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("volume", s.volume);
    v("gain_db", s.gain_db);
    v("trim_db", s.trim_db);
    v("cue_enabled", s.cue_enabled);
    v("vu_level", s.vu_level);
    v("vu_peak", s.vu_peak);
    v("peak_hold_time", s.peak_hold_time);
  }
};

// A copy of the shell's mixer model, taken under its lock.
struct ShellMixerValues {
  float crossfader_position = 0.0f;  // -1 .. 1
  mcp_params::CrossfaderCurveParam crossfader_curve = mcp_params::CrossfaderCurveParam::Smooth;
  float master_volume = 1.0f;
  float master_cue_mix = 0.5f;
  ShellMixerChannel deck_a;
  ShellMixerChannel deck_b;
};

// The web-view shell's application handle, as the registry's readers use
// it. Implemented by the shell; any thread.
class ShellHandle {
 public:
  virtual ~ShellHandle() = default;
  // The data folder the shell's framework hands out (whose parent holds the
  // shared data folder); none when it cannot tell.
  virtual std::optional<std::filesystem::path> framework_data_dir() const = 0;
  // A copy of the managed mixer model, taken under its lock; none when the
  // shell manages none or its lock is poisoned.
  virtual std::optional<ShellMixerValues> mixer_values() const = 0;

  // How a change of the managed mixer model went.
  enum class MixerAccess : std::uint8_t { Changed, Missing, Poisoned };
  // Runs `change` on the model under its lock and keeps what it changed;
  // the lock is held for the whole of `change`, so a caller that writes the
  // engine's parameters in it orders them with every other writer. A shell
  // without a model answers Missing, one whose lock is broken Poisoned, and
  // `change` does not run.
  virtual MixerAccess update_mixer(const std::function<void(ShellMixerValues&)>& change) const {
    (void)change;
    return MixerAccess::Missing;
  }
};

// A listed resource: exactly a URI, a name and a description.
struct ResourceSpec {
  std::string uri;
  std::string name;
  std::string description;

  bool operator==(const ResourceSpec&) const = default;
};

// A listed resource template.
struct ResourceTemplateSpec {
  std::string uri_template;
  std::string name;
  std::string description;

  bool operator==(const ResourceTemplateSpec&) const = default;
};

// {"uri", "name", "description"} and {"uriTemplate", "name", "description"}.
nlohmann::json to_json(const ResourceSpec& spec);
nlohmann::json to_json(const ResourceTemplateSpec& spec);

// A resource answered as text.
struct ResourceContents {
  std::string uri;
  std::string mime_type;
  std::string text;

  bool operator==(const ResourceContents&) const = default;
};

// {"uri", "mimeType", "text"}.
nlohmann::json to_json(const ResourceContents& contents);

// The value written with two blanks of indentation per level (compact should
// that fail), as "application/json", under the URI as requested.
ResourceContents resource_contents_text(std::string uri, nlohmann::json value);

}  // namespace torvex::mcp
