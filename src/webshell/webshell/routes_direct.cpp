// The eighteen commands the handler serves itself: the single-file player,
// the decks of the running engine, the output devices and the stress probe.

#include <cstdint>
#include <filesystem>
#include <string>

#include "audio_commands/audio_commands.h"
#include "webshell/route_support.h"
#include "webshell/routes_sync.h"

namespace torvex::webshell::routes {

namespace {

using DeckFn = audio_commands::CommandResult (*)(std::string_view);

// A deck command whose one argument is "deck".
void deck_only(const ShellHandle& shell, Invocation& call, DeckFn command) {
  // DeckFn is a plain function pointer, so only commands with exactly this signature fit; a
  // command with a second argument needs its own with_args call. The deck name is passed as a view
  // into the string that with_args supplies, which outlives the command's run.
  with_args<std::string>(shell, call, {"deck"}, [&](const std::string& deck) { return null_or_text(command(deck)); });
}

}  // namespace

void route_init_audio_player(const ShellHandle&, Invocation& call) { call.answer(audio_commands::init_audio_player()); }

void route_play_audio(const ShellHandle& shell, Invocation& call) {
  // The player's commands hand their results on directly, while the deck commands pass theirs
  // through null_or_text first.
  with_args<std::string>(shell, call, {"path"}, [](const std::string& path) { return audio_commands::play_audio(path); });
}

// Pause, resume and stop name no deck: they act on the single-file player. Pausing a deck is
// route_pause_deck.
void route_pause_audio(const ShellHandle&, Invocation& call) { call.answer(audio_commands::pause_audio()); }
void route_resume_audio(const ShellHandle&, Invocation& call) { call.answer(audio_commands::resume_audio()); }
void route_stop_audio(const ShellHandle&, Invocation& call) { call.answer(audio_commands::stop_audio()); }

void route_seek_audio(const ShellHandle& shell, Invocation& call) {
  // The position is passed on as read, with no clamping to the length of the file in this body.
  with_args<double>(shell, call, {"position"}, [](double position) { return audio_commands::seek_audio(position); });
}

void route_get_playback_state(const ShellHandle&, Invocation& call) {
  call.answer(audio_commands::get_playback_state());
}
void route_get_position(const ShellHandle&, Invocation& call) { call.answer(audio_commands::get_position()); }
void route_get_duration(const ShellHandle&, Invocation& call) { call.answer(audio_commands::get_duration()); }
void route_is_finished(const ShellHandle&, Invocation& call) { call.answer(audio_commands::is_finished()); }

void route_load_deck_audio(const ShellHandle& shell, Invocation& call) {
  // The deck and the path are both strings, so swapping them would compile; the name list keeps
  // them apart.
  with_args<std::string, std::string, bool>(
      shell, call, {"deck", "path", "autoplay"}, [&](const std::string& deck, const std::string& path, bool autoplay) {
        // Without a data folder the deck loads without the library's hint.
        const auto& dir = shell.data_dir();
        // The folder is dereferenced only after the test, and an empty path stands for its
        // absence. The local copy lives until the load call has returned, so the command may read
        // it throughout.
        const std::filesystem::path host = dir ? *dir : std::filesystem::path();
        return null_or_text(audio_commands::load_deck_audio(deck, path, autoplay, host));
      });
}

// These three differ only in the function they pass, so a change to how a deck name is read
// belongs in deck_only.
void route_play_deck(const ShellHandle& shell, Invocation& call) { deck_only(shell, call, &audio_commands::play_deck); }
void route_pause_deck(const ShellHandle& shell, Invocation& call) { deck_only(shell, call, &audio_commands::pause_deck); }
void route_sync_deck(const ShellHandle& shell, Invocation& call) { deck_only(shell, call, &audio_commands::sync_deck); }

void route_seek_deck(const ShellHandle& shell, Invocation& call) {
  // The second argument keeps this command from fitting DeckFn, so it repeats the null_or_text
  // step itself.
  with_args<std::string, double>(shell, call, {"deck", "position"}, [](const std::string& deck, double position) {
    return null_or_text(audio_commands::seek_deck(deck, position));
  });
}

void route_set_keylock(const ShellHandle& shell, Invocation& call) {
  // The caller sends the wanted state, not a toggle, so it need not know the present one.
  with_args<std::string, bool>(shell, call, {"deck", "enabled"}, [](const std::string& deck, bool enabled) {
    return null_or_text(audio_commands::set_keylock(deck, enabled));
  });
}

void route_list_audio_output_devices(const ShellHandle&, Invocation& call) {
  call.answer(audio_commands::list_audio_output_devices());
}

void route_run_realtime_stress_probe(const ShellHandle& shell, Invocation& call) {
  // The duration counts whole seconds and is handed on uncapped: 30 asks for a run of thirty
  // seconds, and the calling thread is held that long.
  with_args<std::uint64_t>(shell, call, {"durationSeconds"},
                           [](std::uint64_t seconds) { return audio_commands::run_realtime_stress_probe(seconds); });
}

}  // namespace torvex::webshell::routes
