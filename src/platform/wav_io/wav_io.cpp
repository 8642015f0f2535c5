/*
 * Converts between WAV bytes and interleaved float samples, and streams 32-bit float files whose
 * length is not known in advance. parse_wav walks the chunks up to the first data chunk;
 * encode_wav builds a whole file in memory; read_wav and write_wav wrap them with file access.
 * FloatWavWriter puts out a header with zero sizes, collects samples in a buffer, and finalize()
 * patches the two sizes and closes the file. Both writing paths share put_header, whose 44-byte
 * layout the patch offsets rely on.
 */
#include "wav_io/wav_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "foundation/file_io.h"
#include "foundation/numbers.h"
#include "foundation/os_error.h"

namespace torvex::wav_io {
namespace {

using foundation::Error;

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Little-endian read without a bounds check: the caller must know that at + 1 lies inside the
// span.
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}
void put_tag(std::vector<std::uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

unsigned bits_of(SampleFormat format) {
  switch (format) {
    case SampleFormat::Pcm16:
      return 16;
    case SampleFormat::Pcm24:
      return 24;
    case SampleFormat::Pcm32:
    case SampleFormat::Float32:
      return 32;
  }
  return 32;
}

}  // namespace

foundation::Result<SampleFormat> sample_format_from_text(std::string_view text) {
  if (text == "16") return SampleFormat::Pcm16;
  if (text == "24") return SampleFormat::Pcm24;
  if (text == "32") return SampleFormat::Pcm32;
  if (text == "float") return SampleFormat::Float32;
  return Error(fmt::format("unknown sample format \"{}\" (expected 16, 24, 32 or float)", text));
}

foundation::Result<WavData> parse_wav(std::span<const std::uint8_t> b) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
    return Error("not a WAV file (no RIFF/WAVE header)");
  }
  bool have_fmt = false;
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
  std::uint16_t block_align = 0;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::uint32_t size = u32_at(b, at + 4);
    const std::size_t body = at + 8;
    const std::size_t available = b.size() - body;
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0) {
      // Fields are read up to body + 15, hence at least 16 bytes that are really there.
      if (size < 16 || size > available) return Error("WAV fmt chunk is too short");
      tag = u16_at(b, body);
      channels = u16_at(b, body + 2);
      rate = u32_at(b, body + 4);
      block_align = u16_at(b, body + 12);
      bits = u16_at(b, body + 14);
      if (tag == kFormatExtensible) {
        // The sub-format lies at bytes 24 and 25 of the chunk; size was already checked against
        // what is available.
        if (size < 40) return Error("WAV extensible fmt chunk is too short");
        // The sub-format GUID starts with the plain format tag.
        tag = u16_at(b, body + 24);
      }
      have_fmt = true;
    } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
      if (!have_fmt) return Error("WAV data chunk comes before its fmt chunk");
      if (channels == 0) return Error("WAV file declares 0 channels");
      if (rate == 0) return Error("WAV file declares a sample rate of 0");
      WavData wav;
      wav.sample_rate = rate;
      wav.channels = channels;
      if (tag == kFormatPcm && bits == 16) {
        wav.format = SampleFormat::Pcm16;
      } else if (tag == kFormatPcm && bits == 24) {
        wav.format = SampleFormat::Pcm24;
      } else if (tag == kFormatPcm && bits == 32) {
        wav.format = SampleFormat::Pcm32;
      } else if (tag == kFormatFloat && bits == 32) {
        wav.format = SampleFormat::Float32;
      } else {
        return Error(
            fmt::format("unsupported WAV sample format (format tag {}, {} bits); "
                        "supported: 16/24/32-bit integer PCM and 32-bit float",
                        tag, bits));
      }
      const std::size_t bytes_per_sample = bits / 8;
      // A declared alignment of 0 is let through and the computed one is used instead.
      if (block_align != 0 && block_align != bytes_per_sample * channels) {
        return Error(
            fmt::format("WAV block alignment {} does not match {} channels of {} bits", block_align, channels, bits));
      }
      // A header written before the length was known may claim more than
      // the file holds: keep the whole frames that are there.
      const std::size_t data_bytes = std::min<std::size_t>(size, available);
      const std::size_t frame_bytes = bytes_per_sample * channels;
      // Division by the frame size drops a broken last frame: 1003 bytes of 16-bit stereo have
      // 4-byte frames, giving 250 frames and 500 samples. frame_bytes cannot be 0, as channels and
      // bits were checked above.
      const std::size_t count = data_bytes / frame_bytes * channels;
      wav.samples.resize(count);
      const std::uint8_t* p = b.data() + body;
      for (std::size_t i = 0; i < count; ++i, p += bytes_per_sample) {
        switch (wav.format) {
          case SampleFormat::Pcm16:
            // The cast to int16 restores the sign: bytes 00 80 give 0x8000, that is -32768, and so
            // -1.0.
            wav.samples[i] = static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8))) / 32768.0f;
            break;
          case SampleFormat::Pcm24: {
            std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
            // Bit 23 is the sign: FF FF FF reads as 16777215 and becomes -1 after taking off
            // 0x1000000.
            if (v & 0x800000) v -= 0x1000000;
            wav.samples[i] = static_cast<float>(v) / 8388608.0f;
            break;
          }
          case SampleFormat::Pcm32: {
            const auto v = static_cast<std::int32_t>(u32_at(b, static_cast<std::size_t>(p - b.data())));
            wav.samples[i] = static_cast<float>(static_cast<double>(v) / 2147483648.0);
            break;
          }
          case SampleFormat::Float32:
            // Taken bit for bit: values beyond 1.0 and NaN come through unchanged.
            wav.samples[i] = std::bit_cast<float>(u32_at(b, static_cast<std::size_t>(p - b.data())));
            break;
        }
      }
      return wav;
    }
    // Chunks are padded to an even length.
    const std::size_t next = body + static_cast<std::size_t>(size) + (size & 1);
    // size is whatever the file says, so where size_t has 32 bits the sum can wrap; without this
    // stop the walk could go backwards and loop. A size past the end just ends the while.
    if (next <= at) break;
    at = next;
  }
  return Error(have_fmt ? "WAV file has no data chunk" : "WAV file has no fmt chunk");
}

foundation::Result<WavData> read_wav(const std::filesystem::path& path) {
  auto bytes = foundation::read_file(path);
  if (!bytes) return bytes.error().context(fmt::format("cannot read {}", path.string()));
  auto wav = parse_wav(*bytes);
  if (!wav) return wav.error().context(fmt::format("cannot read {}", path.string()));
  return wav;
}

namespace {

// The 44-byte plain header of a file with `data_bytes` of samples; RIFF
// sizes past 32 bits keep the largest that fits, as other writers do.
void put_header(std::vector<std::uint8_t>& out, SampleFormat format, std::uint16_t channels, std::uint32_t rate,
                std::uint64_t data_bytes) {
  const unsigned bits = bits_of(format);
  const std::uint32_t bytes_per_sample = bits / 8;
  put_tag(out, "RIFF");
  // The RIFF size leaves out its own 8 leading bytes: 44 - 8 = 36, plus the samples.
  put_u32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(36 + data_bytes, 0xFFFFFFFFu)));
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, format == SampleFormat::Float32 ? kFormatFloat : kFormatPcm);
  put_u16(out, channels);
  put_u32(out, rate);
  put_u32(out, rate * channels * bytes_per_sample);
  // Bytes per frame: 2 channels of 24 bits give 6.
  put_u16(out, static_cast<std::uint16_t>(channels * bytes_per_sample));
  put_u16(out, static_cast<std::uint16_t>(bits));
  put_tag(out, "data");
  put_u32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes, 0xFFFFFFFFu)));
}

}  // namespace

std::vector<std::uint8_t> encode_wav(const WavData& wav) {
  const unsigned bits = bits_of(wav.format);
  const std::uint32_t bytes_per_sample = bits / 8;
  const std::size_t frames = wav.frames();
  const std::uint64_t data_bytes = static_cast<std::uint64_t>(frames) * wav.channels * bytes_per_sample;
  std::vector<std::uint8_t> out;
  out.reserve(44 + data_bytes);
  put_header(out, wav.format, wav.channels, wav.sample_rate, data_bytes);
  // Full scale is 2^(bits - 1): 32768 for 16 bits, the divisor parse_wav uses on the way back.
  const double scale = std::ldexp(1.0, static_cast<int>(bits) - 1);
  for (std::size_t i = 0; i < frames * wav.channels; ++i) {
    const float x = wav.samples[i];
    if (wav.format == SampleFormat::Float32) {
      put_u32(out, std::bit_cast<std::uint32_t>(x));
      continue;
    }
    // NaN is turned into silence first, as clamp would hand it on.
    const double clipped = std::isnan(x) ? 0.0 : std::clamp(static_cast<double>(x), -1.0, 1.0);
    const auto hi = static_cast<std::int64_t>(scale) - 1;
    // The positive side has one step less: in 16 bits 1.0 scales to 32768 and is held at 32767,
    // while -1.0 gives -32768 and 0.5 gives 16384.
    const std::int64_t v = std::clamp<std::int64_t>(foundation::saturating_round<std::int64_t>(clipped * scale),
                                                    -static_cast<std::int64_t>(scale), hi);
    // Two's complement bits, of which the loop writes the low bytes first: -1 in 24 bits becomes
    // FF FF FF.
    const auto u = static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
    for (std::uint32_t k = 0; k < bytes_per_sample; ++k)
      out.push_back(static_cast<std::uint8_t>((u >> (8 * k)) & 0xFF));
  }
  return out;
}

foundation::Result<void> write_wav(const std::filesystem::path& path, const WavData& wav) {
  if (wav.channels == 0) return Error("cannot write a WAV file with 0 channels");
  const auto bytes = encode_wav(wav);
  auto written = foundation::write_file(path, bytes);
  if (!written) return written.error().context(fmt::format("cannot write {}", path.string()));
  return {};
}

namespace {

constexpr std::size_t kWriterBuffer = 64 * 1024;
// Must match put_header: the RIFF size follows the 4-byte tag, and the data size fills the last 4
// header bytes.
constexpr std::size_t kHeaderBytes = 44;
constexpr off_t kRiffSizeAt = 4;
constexpr off_t kDataSizeAt = 40;

foundation::Result<void> pwrite_u32(int fd, std::uint32_t value, off_t at) {
  std::vector<std::uint8_t> bytes;
  put_u32(bytes, value);
  return foundation::pwrite_all(fd, bytes, at);
}

}  // namespace

foundation::Result<FloatWavWriter> FloatWavWriter::create_new(const std::filesystem::path& path,
                                                              std::uint16_t channels, std::uint32_t sample_rate) {
  if (channels == 0) return Error("cannot write a WAV file with 0 channels");
  // O_EXCL makes an existing path an error, a symbolic link included, so no file is overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return foundation::last_os_error();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Kept before close, which can change errno. No writer owns the descriptor yet, so it is
    // closed by hand.
    const Error failure = foundation::last_os_error();
    ::close(fd);
    return failure;
  }
  FloatWavWriter writer(fd, st.st_dev, st.st_ino);
  // Sizes are 0 for now; finalize() fills them in. From here on the writer owns the descriptor,
  // and an early return closes it through the destructor.
  put_header(writer.buffer_, SampleFormat::Float32, channels, sample_rate, 0);
  if (auto written = writer.flush(); !written) return written.error();
  return writer;
}

FloatWavWriter::FloatWavWriter(int fd, dev_t device, ino_t inode) : fd_(fd), device_(device), inode_(inode) {
  buffer_.reserve(kWriterBuffer);
}

// fd_ at -1 is the closed state: the moved-from writer refuses samples and its destructor does
// nothing.
FloatWavWriter::FloatWavWriter(FloatWavWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      device_(other.device_),
      inode_(other.inode_),
      buffer_(std::move(other.buffer_)),
      samples_(other.samples_) {}

FloatWavWriter& FloatWavWriter::operator=(FloatWavWriter&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) (void)finalize();
    fd_ = std::exchange(other.fd_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
    buffer_ = std::move(other.buffer_);
    samples_ = other.samples_;
  }
  return *this;
}

// Completes a file nobody finalized, but cannot report a failure: a caller that needs to know must
// call finalize() itself.
FloatWavWriter::~FloatWavWriter() {
  if (fd_ >= 0) (void)finalize();
}

foundation::Result<void> FloatWavWriter::write_sample(float sample) {
  if (fd_ < 0) return Error("the WAV file is closed");
  put_u32(buffer_, std::bit_cast<std::uint32_t>(sample));
  ++samples_;
  if (buffer_.size() >= kWriterBuffer) return flush();
  return {};
}

foundation::Result<void> FloatWavWriter::flush() {
  auto written = foundation::write_all(fd_, buffer_);
  buffer_.clear();
  return written;
}

foundation::Result<void> FloatWavWriter::finalize() {
  if (fd_ < 0) return Error("the WAV file is closed");
  // The steps run in a lambda so that a failure in one still reaches the close below.
  auto result = [&]() -> foundation::Result<void> {
    if (auto flushed = flush(); !flushed) return flushed;
    // 4 bytes a sample: 48000 samples make 192000 data bytes and a RIFF size of 192036. Sizes
    // beyond 32 bits are held at the largest value.
    const std::uint64_t data_bytes = samples_ * 4;
    if (auto riff = pwrite_u32(fd_, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                        kHeaderBytes - 8 + data_bytes, 0xFFFFFFFFu)),
                               kRiffSizeAt);
        !riff) {
      return riff;
    }
    if (auto data = pwrite_u32(fd_, static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes, 0xFFFFFFFFu)),
                               kDataSizeAt);
        !data) {
      return data;
    }
    return {};
  }();
  // Cleared before close, so neither a second finalize() nor the destructor closes the number
  // again.
  const int fd = std::exchange(fd_, -1);
  // An earlier error takes precedence; the close error is reported only when all else went well.
  if (::close(fd) != 0 && result) return foundation::last_os_error();
  return result;
}

}  // namespace torvex::wav_io
