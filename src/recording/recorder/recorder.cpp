/*
 * Runs one recording at a time into a WAV file, with writer_ as the switch: it holds a writer
 * exactly while a recording runs, and the other calls test it first. A start fills the writer,
 * path, rate and clock together; mono samples and buffers all pass through write_samples, which
 * keeps the frame count. A stop or a cancel empties the writer before it deals with the finished
 * file, and the destructor falls back on the stop.
 */
#include "recorder/recorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/os_error.h"
#include "foundation/quote.h"

namespace torvex::recorder {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) { return foundation::debug_quoted(path.string()); }

bool common_rate(std::uint32_t rate) {
  return std::find(std::begin(kCommonSampleRates), std::end(kCommonSampleRates), rate) != std::end(kCommonSampleRates);
}

}  // namespace

AudioRecorder::~AudioRecorder() {
  if (!writer_) return;
  foundation::log_line("Warning: AudioRecorder dropped while recording. Attempting to finalize...");
  // A destructor has no way to return the error, so it is only logged.
  if (auto stopped = stop_recording(); !stopped) {
    foundation::log_line("Failed to finalize recording on drop: " + stopped.error());
  }
}

foundation::Result<void, std::string> AudioRecorder::start_recording(const fs::path& path, std::uint32_t sample_rate) {
  if (writer_) return std::string("Already recording. Call stop_recording() first.");
  // The rate check only warns; the rate is passed on to the writer unchanged.
  if (!common_rate(sample_rate)) {
    foundation::log_line(
        fmt::format("Warning: Unusual sample rate {} Hz. Common rates are 44100 or 48000 Hz.", sample_rate));
  }
  // The file is created before the members change, so a failure here leaves the recorder idle and
  // ready for another start.
  auto writer = wav_io::FloatWavWriter::create_new(path, 2, sample_rate);
  if (!writer) return fmt::format("Failed to create WAV file at {}: {}", quoted(path), writer.error().to_string());
  writer_.emplace(std::move(*writer));
  output_path_ = path;
  sample_rate_ = sample_rate;
  samples_written_ = 0;
  start_time_ = std::chrono::steady_clock::now();
  foundation::print_line(fmt::format("Recording started: {} at {} Hz (stereo, 32-bit float)", quoted(path), sample_rate));
  return {};
}

foundation::Result<void, std::string> AudioRecorder::write_samples(float left, float right) {
  if (!writer_) return std::string("Not recording. Call start_recording() first.");
  if (auto l = writer_->write_sample(left); !l) return "Failed to write left channel sample: " + l.error().to_string();
  if (auto r = writer_->write_sample(right); !r) {
    return "Failed to write right channel sample: " + r.error().to_string();
  }
  ++samples_written_;
  return {};
}

foundation::Result<void, std::string> AudioRecorder::write_sample(float sample) { return write_samples(sample, sample); }

foundation::Result<void, std::string> AudioRecorder::write_buffer(std::span<const float> interleaved) {
  // Besides refusing half a frame, this keeps interleaved[i + 1] inside the span. An empty span
  // passes and writes nothing.
  if (interleaved.size() % 2 != 0) return std::string("Stereo buffer must have even length (interleaved L/R pairs)");
  for (std::size_t i = 0; i < interleaved.size(); i += 2) {
    if (auto written = write_samples(interleaved[i], interleaved[i + 1]); !written) return written;
  }
  return {};
}

foundation::Result<fs::path, std::string> AudioRecorder::stop_recording() {
  if (!writer_) return std::string("Not recording. Nothing to stop.");
  // Moving the writer out and clearing the member first means that each return below leaves the
  // recorder idle, so a later start is not refused and the destructor does not stop a second time.
  wav_io::FloatWavWriter writer = std::move(*writer_);
  writer_.reset();
  std::optional<fs::path> path = std::exchange(output_path_, std::nullopt);
  if (!path) return std::string("Recording path not set.");
  // Taken before finalising, so that the time spent on the file is not counted, and before
  // start_time_ is cleared, after which duration() has no answer.
  const double elapsed = duration().value_or(std::chrono::duration<double>(0.0)).count();
  if (auto finalized = writer.finalize(); !finalized) {
    return "Failed to finalize WAV file: " + finalized.error().to_string();
  }
  // Length of the audio itself: 96000 frames at 48000 Hz give 2.00 seconds, whatever the clock
  // measured. The test for 0 avoids a division by zero.
  const double seconds = sample_rate_ == 0 ? 0.0 : static_cast<double>(samples_written_) / sample_rate_;
  foundation::print_line(fmt::format("Recording stopped: {}\n  Duration: {:.2f}s\n  Samples: {} ({:.2f} seconds at {} Hz)",
                         quoted(*path), elapsed, samples_written_, seconds, sample_rate_));
  samples_written_ = 0;
  start_time_.reset();
  return std::move(*path);
}

foundation::Result<void, std::string> AudioRecorder::cancel_recording() {
  if (!writer_) return std::string("Not recording. Nothing to cancel.");
  // The file's identity must be read while the writer still exists; after the reset only the path
  // is left, and that name may by then belong to another file.
  const dev_t device = writer_->device();
  const ino_t inode = writer_->inode();
  const fs::path path = output_path_.value_or(fs::path());
  writer_.reset();  // completes the header; the file goes next
  output_path_.reset();
  samples_written_ = 0;
  start_time_.reset();

  struct stat st {};
  // lstat does not follow links, so a symbolic link put at the path is compared as itself and not
  // as the file it points to.
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return {};  // removed by someone else
  // An inode number is unique only within one file system, so the device has to match too.
  if (st.st_dev != device || st.st_ino != inode) {
    foundation::log_line("Recording cancelled: " + quoted(path) + " is no longer the recorded file and is kept");
    return {};
  }
  if (::unlink(path.c_str()) != 0) {
    // The file can vanish between the lstat and the unlink; it is gone as wanted, so this counts
    // as success.
    if (errno == ENOENT) return {};
    return fmt::format("Failed to delete cancelled recording at {}: {}", quoted(path),
                       foundation::os_error_text(errno));
  }
  foundation::print_line("Recording cancelled and deleted: " + quoted(path));
  return {};
}

std::optional<std::chrono::duration<double>> AudioRecorder::duration() const {
  if (!start_time_) return std::nullopt;
  // The steady clock keeps the result free of changes to the system's time of day.
  return std::chrono::steady_clock::now() - *start_time_;
}

}  // namespace torvex::recorder
