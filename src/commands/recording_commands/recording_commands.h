#pragma once

// The web-view shell's recording commands: start, stop, cancel and report a
// recording of the shell's stand-alone float WAV recorder
// (recorder::AudioRecorder, kept in RecordingState). Nothing feeds the
// recorder samples; these commands only open, close, discard and describe
// its file.
//
// The output path comes from the web page and from the registry server's
// clients, so a start only ever creates a new ".wav" file inside the
// recordings folder: the "recording.directory" setting, else "Recordings"
// in the shared data folder (created, mode 0700, when missing). A relative
// path is taken inside that folder; "..", a path or symbolic link leading
// out of it, a folder that does not exist and an existing file are refused.
//
// Threads: any; the recorder lock serialises the commands and is held only
// for the recorder call and the reading of its fields.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/poison_mutex.h"
#include "recorder/recorder.h"
#include "shell_handle/shell_handle.h"

namespace torvex::recording_commands {

using webshell::CommandAnswer;

// The managed state: the shell's recorder behind its lock.
struct RecordingState {
  foundation::PoisonMutex mutex;
  recorder::AudioRecorder recorder;
};

// A state with an idle recorder at 44100 Hz.
std::shared_ptr<RecordingState> init_recorder();

// The file `output_path` names inside `folder` (which must exist): a name
// ending in ".wav" (any case), relative to the folder or absolute inside
// it, without ".." and with a parent folder that exists and, symbolic links
// followed, lies inside the folder. The path of the new file, or why not.
foundation::Result<std::filesystem::path, std::string> resolve_output_path(const std::filesystem::path& folder,
                                                                           std::string_view output_path);

// A broken recorder lock: "Failed to acquire recorder lock: " and its text.

// Starts recording into the new file at 44100 Hz unless `sample_rate` says
// otherwise. "Failed to start recording: " + the refusal of the path or the
// recorder's error. Null.
CommandAnswer start_recording(RecordingState& state, const webshell::ShellHandle& shell, std::string_view output_path,
                              std::optional<std::uint32_t> sample_rate);
// Finalises the file; its path as text. "Failed to stop recording: " + the
// recorder's error.
CommandAnswer stop_recording(RecordingState& state);
// Discards the recording and deletes the file its start created.
// "Failed to cancel recording: " + the recorder's error. Null.
CommandAnswer cancel_recording(RecordingState& state);
// {"is_recording", "output_path" (text or null), "sample_rate",
// "samples_written" (stereo frames), "duration_seconds"}.
CommandAnswer get_recording_state(RecordingState& state);

}  // namespace torvex::recording_commands
