/*
 * Runs the shell's recorder commands one at a time: start, stop, cancel and status each pass a
 * body to with_recorder, which holds the recorder lock until that body has finished. A start has
 * the longest path: it finds and creates the recordings folder, checks the requested name against
 * it, and only then hands the resulting path to the recorder. A failure comes back as text with
 * the failing command's prefix; success is a JSON value, null when there is nothing to report.
 */
#include "recording_commands/recording_commands.h"

#include <functional>
#include <system_error>
#include <utility>

#include "database/database.h"
#include "foundation/ascii.h"
#include "foundation/os_error.h"
#include "foundation/quote.h"
#include "set_recording/set_recording.h"

namespace torvex::recording_commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

struct RecordingStatus {
  bool is_recording = false;
  std::optional<fs::path> output_path;
  std::uint32_t sample_rate = 0;
  std::uint64_t samples_written = 0;
  double duration_seconds = 0.0;

  // The names given here become the keys of the status answer, so renaming one changes what the
  // web page receives.
  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("is_recording", s.is_recording);
    v("output_path", s.output_path);
    v("sample_rate", s.sample_rate);
    v("samples_written", s.samples_written);
    v("duration_seconds", s.duration_seconds);
  }
};

std::string quoted(const fs::path& path) { return foundation::debug_quoted(path.string()); }

// The guard outlives the call to body, so a body may check the recorder and then act on it without
// another command slipping in between. A poisoned lock is answered before the recorder is touched.
CommandAnswer with_recorder(RecordingState& state, const std::function<CommandAnswer(recorder::AudioRecorder&)>& body) {
  auto guard = state.mutex.lock();
  if (state.mutex.poisoned()) return "Failed to acquire recorder lock: " + std::string(webshell::kPoisonedLockText);
  return body(state.recorder);
}

// The recordings folder of this shell, made when missing.
foundation::Result<fs::path, std::string> recordings_folder(const webshell::ShellHandle& shell) {
  auto data_dir = webshell::shared_data_dir(shell, webshell::kCreatingOpener.data_dir_failure);
  if (!data_dir) return data_dir.error();
  // The library is opened because the folder may be set there; the handle closes again on return.
  auto db = webshell::open_library(shell, webshell::kCreatingOpener);
  if (!db) return db.error();
  fs::path folder = set_recording::resolve_output_dir(*db, std::nullopt, *data_dir);
  // The folder has to exist before resolve_output_path runs, since fs::canonical fails on a
  // missing path.
  if (auto made = webshell::create_private_folders(folder); !made) {
    return "cannot create the recordings folder " + quoted(folder) + ": " + made.error();
  }
  return folder;
}

// Compares whole path components, not characters: /a/rec/x is inside /a/rec, while /a/rec2 is not,
// although its text begins the same way. The root counts as inside itself. Both paths must already
// be canonical.
bool inside(const fs::path& candidate, const fs::path& root) {
  auto c = candidate.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++c) {
    if (c == candidate.end() || *c != *r) return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<RecordingState> init_recorder() { return std::make_shared<RecordingState>(); }

foundation::Result<fs::path, std::string> resolve_output_path(const fs::path& folder, std::string_view output_path) {
  const fs::path given{std::string(output_path)};
  // Refused by name alone, before the file system is consulted, even where the ".." would lead
  // back inside the folder.
  for (const auto& part : given) {
    if (part == "..") return "the path " + quoted(given) + " must not contain \"..\"";
  }
  const fs::path name = given.filename();
  // "take.WAV" passes. "sets/" has an empty file name, and a bare ".wav" counts as a stem without
  // an extension, so both are refused.
  if (name.stem().empty() || foundation::ascii_lower(name.extension().string()) != ".wav") {
    return "the path " + quoted(given) + " must name a .wav file";
  }
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return "cannot open the recordings folder " + quoted(folder) + ": " + foundation::os_error(ec).message();
  const fs::path target = given.is_absolute() ? given : folder / given;
  // Symbolic links in the folders on the way are followed: where the file
  // would really go must be inside the recordings folder.
  const fs::path parent = fs::canonical(target.parent_path(), ec);
  if (ec) return "the folder of " + quoted(target) + " does not exist";
  if (!inside(parent, root)) return "the path " + quoted(given) + " leads out of the recordings folder " + quoted(root);
  // Built from the resolved parent, so the path handed on is the one that was checked:
  // "live/a.wav" in /data/rec gives /data/rec/live/a.wav.
  return parent / name;
}

CommandAnswer start_recording(RecordingState& state, const webshell::ShellHandle& shell, std::string_view output_path,
                              std::optional<std::uint32_t> sample_rate) {
  return with_recorder(state, [&](recorder::AudioRecorder& recorder) -> CommandAnswer {
    // The unresolved path reaches the recorder only while a recording is running; otherwise the
    // resolved one replaces it below.
    fs::path path{std::string(output_path)};
    // While recording, the recorder's own refusal answers, before any path work.
    if (!recorder.is_recording()) {
      auto folder = recordings_folder(shell);
      if (!folder) return "Failed to start recording: " + folder.error();
      auto resolved = resolve_output_path(*folder, output_path);
      if (!resolved) return "Failed to start recording: " + resolved.error();
      path = std::move(*resolved);
    }
    // The file is created with O_EXCL: a file that appeared meanwhile is refused too.
    if (auto started = recorder.start_recording(path, sample_rate.value_or(44100)); !started) {
      return "Failed to start recording: " + started.error();
    }
    return ordered_json(nullptr);
  });
}

CommandAnswer stop_recording(RecordingState& state) {
  return with_recorder(state, [](recorder::AudioRecorder& recorder) -> CommandAnswer {
    auto stopped = recorder.stop_recording();
    if (!stopped) return "Failed to stop recording: " + stopped.error();
    return webshell::to_ordered_json(*stopped);
  });
}

CommandAnswer cancel_recording(RecordingState& state) {
  return with_recorder(state, [](recorder::AudioRecorder& recorder) -> CommandAnswer {
    if (auto cancelled = recorder.cancel_recording(); !cancelled) return "Failed to cancel recording: " + cancelled.error();
    return ordered_json(nullptr);
  });
}

CommandAnswer get_recording_state(RecordingState& state) {
  return with_recorder(state, [](recorder::AudioRecorder& recorder) -> CommandAnswer {
    RecordingStatus status;
    status.is_recording = recorder.is_recording();
    status.output_path = recorder.output_path();
    status.sample_rate = recorder.sample_rate();
    status.samples_written = recorder.samples_written();
    // Samples are counted as stereo frames, so there is no division by channels: 88200 at 44100 Hz
    // is 2.0 seconds. A zero rate gives 0.0 instead of a division by zero.
    status.duration_seconds = status.sample_rate == 0
                                  ? 0.0
                                  : static_cast<double>(status.samples_written) / static_cast<double>(status.sample_rate);
    return webshell::to_ordered_json(status);
  });
}

}  // namespace torvex::recording_commands
