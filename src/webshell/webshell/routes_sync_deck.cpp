// The argument glue of the synchronous audio, cue point and waveform
// commands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio_commands/audio_commands.h"
#include "cue_commands/cue_commands.h"
#include "models/models.h"
#include "waveform_commands/waveform_commands.h"
#include "webshell/arg_reader.h"
#include "webshell/route_support.h"
#include "webshell/routes_sync.h"

namespace torvex::webshell::routes {

using std::int64_t;
using std::optional;
using std::string;

// ---- audio

void route_get_realtime_audio_stats(const ShellHandle&, Invocation& call) {
  call.answer(audio_commands::get_realtime_audio_stats());
}

void route_set_cue_output_device(const ShellHandle& shell, Invocation& call) {
  with_args<optional<string>>(shell, call, {"name"}, [&](const optional<string>& name) {
    // An empty optional means that no device was named, which stays distinct from an empty name.
    // The view points into the lambda's parameter and is valid only for this call, so the text
    // must be copied if it is to be kept.
    return audio_commands::set_cue_output_device(shell, name ? optional<std::string_view>(*name) : std::nullopt);
  });
}

void route_set_deck_rate(const ShellHandle& shell, Invocation& call) {
  // The rate is read as a float, where positions elsewhere are doubles. It goes on without a range
  // check in this body.
  with_args<string, float>(shell, call, {"deck", "rate"}, [](const string& deck, float rate) {
    return null_or_text(audio_commands::set_deck_rate(deck, rate));
  });
}

void route_set_master_output_device(const ShellHandle& shell, Invocation& call) {
  // The name is required here, unlike the cue output's: this command has no form for "no device".
  with_args<string>(shell, call, {"name"},
                    [&](const string& name) { return audio_commands::set_master_output_device(shell, name); });
}

void route_set_sync_deck(const ShellHandle& shell, Invocation& call) {
  with_args<string, bool>(shell, call, {"deck", "enabled"}, [](const string& deck, bool enabled) {
    return null_or_text(audio_commands::set_sync_deck(deck, enabled));
  });
}

void route_set_tempo_range(const ShellHandle& shell, Invocation& call) {
  // The range is text, not a pair of numbers, and set_tempo_range interprets it. Deck and range
  // share a type, so their order needs care.
  with_args<string, string>(shell, call, {"deck", "range"}, [](const string& deck, const string& range) {
    return null_or_text(audio_commands::set_tempo_range(deck, range));
  });
}

void route_set_volume(const ShellHandle& shell, Invocation& call) {
  // No deck is named and the result skips null_or_text, unlike the deck commands around it.
  with_args<float>(shell, call, {"volume"}, [](float volume) { return audio_commands::set_volume(volume); });
}

// ---- cue points

void route_add_cue_point(const ShellHandle& shell, Invocation& call) {
  // The arguments are read one by one because cueType goes through its own reader, read_cue_type.
  // The order of the reads decides which failure is reported when several arguments are bad: a bad
  // trackId comes before a bad position.
  ArgReader args(shell, call);
  auto track_id = args.get<int64_t>("trackId");
  auto position = args.get<double>("position");
  auto cue_type = args.get_with<models::CueType>("cueType", read_cue_type);
  // There are two layers here: the outer one is dereferenced after the check, and the inner
  // optional says whether a hot cue number was given at all. The number's type holds 0 to 255.
  auto hot_cue = args.get<optional<std::uint8_t>>("hotCueNum");
  auto label = args.get<optional<string>>("label");
  auto color = args.get<optional<string>>("color");
  // Nothing may be dereferenced before this check, as a failed read leaves no value to use.
  if (args.failed()) return args.reject(call);
  // Label and colour are moved because this is their last use; *hot_cue is passed still as an
  // optional, so "none" reaches the command.
  call.answer(cue_commands::add_cue_point(shell, *track_id, *position, *cue_type, *hot_cue, std::move(*label),
                                          std::move(*color)));
}

void route_delete_all_cues(const ShellHandle& shell, Invocation& call) {
  // "trackId" names the track whose cues all go, while the next command's "id" names a single cue
  // point. Both are 64-bit integers, so the compiler cannot tell them apart.
  with_args<int64_t>(shell, call, {"trackId"},
                     [&](int64_t track_id) { return cue_commands::delete_all_cues(shell, track_id); });
}

void route_delete_cue_point(const ShellHandle& shell, Invocation& call) {
  with_args<int64_t>(shell, call, {"id"}, [&](int64_t id) { return cue_commands::delete_cue_point(shell, id); });
}

void route_get_cue_points(const ShellHandle& shell, Invocation& call) {
  with_args<int64_t>(shell, call, {"trackId"},
                     [&](int64_t track_id) { return cue_commands::get_cue_points(shell, track_id); });
}

void route_update_cue_point(const ShellHandle& shell, Invocation& call) {
  // Only the id is required. A call with id 7 and position 12.5 alone hands on 12.5 and two empty
  // optionals. The cue's type and hot cue number are not among the arguments, so this command
  // cannot be asked to change them.
  with_args<int64_t, optional<double>, optional<string>, optional<string>>(
      shell, call, {"id", "position", "label", "color"},
      [&](int64_t id, optional<double> position, optional<string> label, optional<string> color) {
        // The texts are taken by value so they can be moved on; the optional double is cheap to
        // copy.
        return cue_commands::update_cue_point(shell, id, position, std::move(label), std::move(color));
      });
}

// ---- waveforms

void route_generate_waveform_cmd(const ShellHandle& shell, Invocation& call) {
  // This handles one track on the calling thread; the run over the whole library is the
  // asynchronous route_generate_library_waveforms.
  with_args<int64_t>(shell, call, {"trackId"},
                     [&](int64_t track_id) { return waveform_commands::generate_waveform_cmd(shell, track_id); });
}

void route_get_waveform_data(const ShellHandle& shell, Invocation& call) {
  with_args<int64_t>(shell, call, {"trackId"},
                     [&](int64_t track_id) { return waveform_commands::get_waveform_data(shell, track_id); });
}

void route_get_waveform_stats(const ShellHandle& shell, Invocation& call) {
  call.answer(waveform_commands::get_waveform_stats(shell));
}

}  // namespace torvex::webshell::routes
