/*
 * Turns a recorded command into text by running an external speech-to-text program. stt_cli_path()
 * finds the program; stt_transcribe() writes the samples to a private WAV file, runs the program
 * with that path as its one argument, and returns its trimmed standard output. The time limit is
 * shared by all threads and guarded by limit_lock.
 */
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "announce/announce.h"
#include "ffi_common/core_state.h"
#include "foundation/file_io.h"
#include "foundation/numbers.h"
#include "foundation/utf8.h"
#include "process_runner/process_runner.h"
#include "tts/tts.h"
#include "wakeword/wakeword.h"

namespace torvex::wakeword {

namespace fs = std::filesystem;
using foundation::Error;
using foundation::Result;

namespace {

constexpr std::chrono::milliseconds kSttLimit{30000};
constexpr std::size_t kSttOutputLimit = std::size_t{1} << 20;

std::mutex limit_lock;
std::chrono::milliseconds stt_limit{0};

// An override of zero or less means the default of 30 s, so setting zero brings the default back.
std::chrono::milliseconds current_limit() {
  std::lock_guard guard(limit_lock);
  return stt_limit.count() > 0 ? stt_limit : kSttLimit;
}

// The error_code overload turns a path that cannot be examined into false instead of an exception.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

std::optional<fs::path> executable_dir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return self.parent_path();
}

// RIFF WAVE, PCM 16-bit mono 16000 Hz; each sample clamped and cut toward zero.
std::vector<std::uint8_t> command_wav(std::span<const float> samples) {
  // Two bytes per sample after a 44-byte header. One second, 16000 samples, gives 32000 data bytes
  // and a file of 32044; the writers below fill the buffer exactly, lowest byte first.
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> out(44 + std::size_t{data_bytes});
  std::size_t at = 0;
  auto text = [&](std::string_view four) {
    for (char c : four) out[at++] = static_cast<std::uint8_t>(c);
  };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at++] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  auto u16 = [&](std::uint16_t v) {
    out[at++] = static_cast<std::uint8_t>(v);
    out[at++] = static_cast<std::uint8_t>(v >> 8);
  };
  text("RIFF");
  // This size counts what follows the field itself, hence the header's 44 bytes less 8.
  u32(36 + data_bytes);
  text("WAVE");
  text("fmt ");
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(16000);
  u32(16000 * 2);
  u16(2);
  u16(16);
  text("data");
  u32(data_bytes);
  for (float x : samples) {
    // NaN would pass through clamp() and has no defined conversion to an integer, so it becomes
    // silence. 40000 becomes 32767, and -100.9 becomes -100.
    const float clamped = std::isnan(x) ? 0.0f : std::clamp(x, -32768.0f, 32767.0f);
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(clamped)));
  }
  return out;
}

std::string limit_text(std::chrono::milliseconds limit) {
  return foundation::format_decimal(static_cast<double>(limit.count()) / 1000.0) + "s";
}

}  // namespace

// The stored setting comes first, then the environment variable, then places relative to the
// running executable. A choice that is not a regular file is passed over, so a stale setting does
// not block the later ones.
std::optional<fs::path> stt_cli_path() {
  if (auto db = ffi::database()) {
    if (auto stored = db->get_setting("stt.cli_path"); stored && *stored) {
      const fs::path path(**stored);
      if (is_file(path)) return path;
    }
  }
  if (const char* env = std::getenv("TORVEX_STT_CLI"); env != nullptr && is_file(env)) return fs::path(env);
  if (auto dir = executable_dir()) {
    for (const fs::path& candidate : {*dir / "../libexec/torvex-dj/torvex-stt", *dir / "torvex-stt"}) {
      if (is_file(candidate)) return candidate.lexically_normal();
    }
  }
  return std::nullopt;
}

// The process id keeps two processes apart, but calls within one process get the same path, so
// transcriptions there must not overlap.
Result<fs::path> command_wav_path() {
  auto dir = announce::work_dir();
  if (!dir) return dir.error();
  if (auto made = tts::ensure_private_dir(*dir); !made) return Error("create " + dir->string(), made.error());
  return *dir / ("torvex-wake-cmd-" + foundation::integer_text(static_cast<std::int64_t>(::getpid())) + ".wav");
}

Result<std::string> stt_transcribe(const fs::path& program, std::span<const float> samples,
                                   const std::atomic<bool>* stop) {
  auto path = command_wav_path();
  if (!path) return path.error();
  if (auto written = foundation::write_private_file(*path, command_wav(samples)); !written) {
    return Error("write " + path->string(), written.error());
  }
  // Read once, so that a timeout message names the limit the run really had, even if the limit is
  // changed meanwhile.
  const std::chrono::milliseconds limit = current_limit();
  process_runner::Command command;
  command.program = program;
  command.arguments = {path->string()};
  command.time_limit = limit;
  command.standard_output.capture = true;
  command.capture_limit = kSttOutputLimit;
  // The callback holds only the pointer, so the flag must live until run() returns. Without a flag
  // the run ends only by itself or by the time limit.
  if (stop != nullptr) command.cancel = [stop] { return stop->load(std::memory_order_acquire); };
  auto ran = process_runner::run(command);
  auto remove = [&] {
    std::error_code ec;
    fs::remove(*path, ec);
  };
  if (!ran) {
    // Spawn failures and timeouts are told apart by the message text, so these strings must match
    // the wording of process_runner.
    const std::string& message = ran.error().message();
    if (message.starts_with("spawn ")) return Error("stt cli spawn", ran.error());
    remove();
    if (process_runner::is_cancelled(ran.error())) return Error("stt cli stopped");
    if (message.find("timed out after") != std::string::npos) return Error("stt cli timed out after " + limit_text(limit));
    return Error("stt cli wait", ran.error());
  }
  remove();
  if (!ran->success()) return Error("stt cli exited " + ran->describe());
  std::string out = std::move(ran->standard_output);
  // Output that fails the UTF-8 check counts as an empty transcript, not as an error.
  if (foundation::validate_utf8(out)) return std::string();
  const auto space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  const auto first = std::find_if_not(out.begin(), out.end(), space);
  // The backward search stops at first, so output of nothing but whitespace gives an empty string.
  const auto last = std::find_if_not(out.rbegin(), std::string::reverse_iterator(first), space).base();
  return std::string(first, last);
}

namespace test_hooks {
void set_stt_time_limit(std::chrono::milliseconds limit) {
  std::lock_guard guard(limit_lock);
  stt_limit = limit;
}
}  // namespace test_hooks

}  // namespace torvex::wakeword
