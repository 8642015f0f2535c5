#pragma once

// Ffi_voice: the voice, announcement and wake-word core operations. Start an
// announcement, test the voice, cancel an announcement and read its status
// (the announcer); read and write the voice settings and set the voice
// provider's key (tts and the secret store). Also the voice settings as a
// value, which the tool executor's voice-status tool answers, and the
// wake-word listener's state object it embeds under "wake".
//
// Every body runs on its caller's thread and returns at once: an
// announcement's work is its worker's, and a failure after the job started
// shows in the job's status, not as an operation error. The settings and
// key operations touch the library and the keychain and may wait on them
// briefly. The wake-word operations control the listener thread
// (wakeword); stop waits for it to end. The key is never answered, logged or written to the settings.
// JSON answers are compact, keys in ascending byte order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "announce/announce.h"
#include "ffi_common/ffi_error.h"

namespace torvex::ffi_voice {

// opts_json: empty (or white space) for the defaults (voice absent, gain
// 1.0, duck true), or an object with "voice" (string or null), "duck"
// (boolean) and "gain" (number 0.0..1.0). InvalidArgument for options that
// do not read; StateUnavailable with the announcer's refusal and its causes.
ffi::FfiResult<std::uint64_t> ffi_announce(std::string_view text, std::string_view opts_json);
// The configured voice at gain 1.0, never ducking the decks.
ffi::FfiResult<std::uint64_t> ffi_voice_test(std::string_view text);
// InvalidArgument "unknown announce job id N" for an id the announcer does
// not hold; a job that ended keeps its final phase.
ffi::FfiResult<void> ffi_announce_cancel(std::uint64_t job);
// {"error", "job", "phase", "slot"}; never fails.
std::string ffi_announce_status(std::uint64_t job);
// The text of voice_config_json; never fails.
std::string ffi_voice_config_get();
// Checks the object's provider, endpoint and speed, then writes all five
// voice rows (a member left out resets its row). InvalidArgument, or the
// library's NotInitialized and DatabaseError.
ffi::FfiResult<void> ffi_voice_config_set(std::string_view config_json);
// A trimmed key is stored as "voice_api_key"; an empty one deletes it.
// StateUnavailable "cannot store voice key in keychain: ..." or "cannot
// clear voice key: ...".
ffi::FfiResult<void> ffi_voice_set_api_key(std::string_view key);

// The options text of ffi_announce read into the announcer's options.
ffi::FfiResult<announce::AnnounceOpts> parse_announce_opts(std::string_view opts_json);

// {"duck_level", "endpoint", "key_present", "model", "provider", "speed",
// "voice", "wake"}: the settings as the announcer reads them (the duck
// level as a fraction of the decks' volumes), whether the voice key is
// stored (not the gateway key the settings may use instead) and the
// wake-word state. Never the key itself.
nlohmann::json voice_config_json();

// What the assistants' "announce" and "voice_status" tools answer:
// {"job", "phase" (read at once: normally still "queued"), "hint"} for a job
// just queued, and {"config" (voice_config_json), "job" (its status object,
// or null when there is none)} for a job or none.
nlohmann::json announce_queued_answer(std::uint64_t job);
nlohmann::json voice_status_answer(std::optional<std::uint64_t> job);

// The wake-word listener's state object, its fourteen keys: the
// listener's status, "enabled" from the setting "wake.enabled" (exactly
// "true" after trimming), "engine_stt" (a speech-to-text program is found),
// the three model names, and the threshold in force (the stored one while
// no listener runs).
nlohmann::json wake_state_json();
// "wake.threshold" read from the library, kept in 0.5..0.99; 0.85 when it
// cannot be read or is no number.
float wake_threshold_setting();

// The wake-word operations. Start (with the stored threshold; a running
// listener only takes it) fails StateUnavailable with the listener's start
// error. Stop waits for the listener to end. Set-enabled stores
// "wake.enabled" ("true" or "false"), then starts or stops the listener;
// NotInitialized or DatabaseError for the library, StateUnavailable for a
// start that fails (the setting stays "true").
std::string ffi_wakeword_state();
ffi::FfiResult<void> ffi_wakeword_start();
void ffi_wakeword_stop();
void ffi_wakeword_suspend();
void ffi_wakeword_resume();
ffi::FfiResult<void> ffi_wakeword_set_enabled(bool enabled);

}  // namespace torvex::ffi_voice
