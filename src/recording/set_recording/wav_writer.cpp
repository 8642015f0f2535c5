#include "set_recording/detail/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "foundation/os_error.h"

namespace torvex::set_recording::detail {
namespace {

constexpr std::size_t kBufferBytes = 8192;

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}
void put_tag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

foundation::Error errno_error() { return foundation::Error(foundation::os_error_text(errno)); }

// RIFF sizes are 32-bit; a set longer than they hold (about 6.2 hours) keeps
// the largest size that fits, as other writers do.
std::uint32_t clamp_u32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu)); }

}  // namespace

std::vector<std::uint8_t> wav24_header(std::uint32_t data_bytes) {
  std::vector<std::uint8_t> h;
  h.reserve(kHeaderBytes);
  put_tag(h, "RIFF");
  put_u32(h, clamp_u32(std::uint64_t{data_bytes} + 60));
  put_tag(h, "WAVE");
  put_tag(h, "fmt ");
  put_u32(h, 40);
  put_u16(h, 0xFFFE);  // WAVE_FORMAT_EXTENSIBLE
  put_u16(h, kChannels);
  put_u32(h, kSampleRate);
  put_u32(h, kSampleRate * kChannels * 3);  // byte rate
  put_u16(h, kChannels * 3);                // block align
  put_u16(h, kBitsPerSample);
  put_u16(h, 22);              // extension size
  put_u16(h, kBitsPerSample);  // valid bits
  put_u32(h, 0x3);             // front left | front right
  // KSDATAFORMAT_SUBTYPE_PCM 00000001-0000-0010-8000-00aa00389b71
  const std::uint8_t pcm_guid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                     0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
  h.insert(h.end(), pcm_guid, pcm_guid + 16);
  put_tag(h, "data");
  put_u32(h, data_bytes);
  return h;
}

foundation::Result<Wav24Writer> Wav24Writer::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno_error();
  Wav24Writer w;
  w.file_.reset(::fdopen(fd, "wb"));
  if (!w.file_) {
    const int e = errno;
    ::close(fd);
    return foundation::Error(foundation::os_error_text(e));
  }
  w.buffer_ = std::make_unique<char[]>(kBufferBytes);
  std::setvbuf(w.file_.get(), w.buffer_.get(), _IOFBF, kBufferBytes);
  const auto header = wav24_header(0);
  if (std::fwrite(header.data(), 1, header.size(), w.file_.get()) != header.size()) return errno_error();
  return w;
}

Wav24Writer::~Wav24Writer() {
  if (file_) {
    (void)patch_sizes();
  }
}

foundation::Result<void> Wav24Writer::write_frames(std::span<const float> interleaved) {
  if (!file_) return foundation::Error("writer is finished");
  scratch_.resize(interleaved.size() * 3);
  std::size_t o = 0;
  for (float s : interleaved) {
    // NaN clamps to... nothing: std::clamp keeps NaN, and the cast would be
    // undefined, so treat it as silence.
    const float c = std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f);
    const auto v = static_cast<std::int32_t>(static_cast<double>(c) * 8388607.0);
    const auto u = static_cast<std::uint32_t>(v);
    scratch_[o++] = static_cast<std::uint8_t>(u & 0xFF);
    scratch_[o++] = static_cast<std::uint8_t>((u >> 8) & 0xFF);
    scratch_[o++] = static_cast<std::uint8_t>((u >> 16) & 0xFF);
  }
  if (std::fwrite(scratch_.data(), 1, o, file_.get()) != o) return errno_error();
  data_bytes_ += o;
  return {};
}

foundation::Result<void> Wav24Writer::patch_sizes() {
  std::FILE* f = file_.get();
  const auto header = wav24_header(clamp_u32(data_bytes_));
  if (std::fflush(f) != 0) return errno_error();
  if (std::fseek(f, 4, SEEK_SET) != 0) return errno_error();
  if (std::fwrite(header.data() + 4, 1, 4, f) != 4) return errno_error();
  if (std::fseek(f, 64, SEEK_SET) != 0) return errno_error();
  if (std::fwrite(header.data() + 64, 1, 4, f) != 4) return errno_error();
  if (std::fflush(f) != 0) return errno_error();
  return {};
}

foundation::Result<void> Wav24Writer::finish() {
  if (!file_) return foundation::Error("writer is finished");
  auto patched = patch_sizes();
  std::FILE* f = file_.release();
  const bool closed = std::fclose(f) == 0;
  if (!patched) return patched;
  if (!closed) return errno_error();
  return {};
}

}  // namespace torvex::set_recording::detail
