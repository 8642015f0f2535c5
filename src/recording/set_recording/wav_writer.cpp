/*
 * Turns interleaved float samples into a 24-bit PCM WAV file, and can restore the header of one
 * whose writing was cut short. Samples pass from a scratch block through a small buffer to the
 * descriptor, while a running byte count feeds the two size fields of the header. Those sizes
 * start at zero and are patched in place once the buffered bytes have reached the file, so a flush
 * comes before each patch. When a write fails, the sizes are instead worked out from the file's
 * actual length. Finishing, salvaging or moving from a writer leaves its descriptor at -1, and
 * later frame writes are refused.
 */
#include "set_recording/detail/wav_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "foundation/file_io.h"
#include "foundation/os_error.h"

namespace torvex::set_recording::detail {
namespace {

constexpr std::size_t kBufferBytes = 8192;
// Offsets of the two sizes in the header.
constexpr off_t kRiffSizeAt = 4;
// 12 bytes of RIFF and WAVE, 48 of the fmt chunk with its own 8-byte head, then the 4-byte data
// tag: 12 + 48 + 4 = 64.
constexpr off_t kDataSizeAt = 64;

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}
void put_tag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// RIFF sizes are 32-bit; a set longer than they hold (about 6.2 hours) keeps
// the largest size that fits, as other writers do.
std::uint32_t clamp_u32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu)); }

foundation::Result<void> write_all(int fd, const std::uint8_t* data, std::size_t size) {
  return foundation::write_all(fd, {data, size});
}

foundation::Result<void> pwrite_all(int fd, const std::uint8_t* data, std::size_t size, off_t at) {
  return foundation::pwrite_all(fd, {data, size}, at);
}

// Reads up to `size` bytes at `at`; answers how many were read.
foundation::Result<std::size_t> pread_some(int fd, std::uint8_t* data, std::size_t size, off_t at) {
  // Loops because pread may return fewer bytes than asked; a count below `size` therefore means
  // the end of the file was reached, not a short read.
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, data + done, size - done, at + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return foundation::last_os_error();
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Both sizes (RIFF at 4, data at 64) for `data_bytes` bytes of samples,
// written in place; the file position is not used.
foundation::Result<void> write_sizes(int fd, std::uint64_t data_bytes) {
  // Builds a whole header and copies only its two size fields, so the RIFF size is derived in one
  // place. The positional writes leave appending free to go on at the end of the file.
  const auto header = wav24_header(clamp_u32(data_bytes));
  if (auto w = pwrite_all(fd, header.data() + kRiffSizeAt, 4, kRiffSizeAt); !w) return w;
  return pwrite_all(fd, header.data() + kDataSizeAt, 4, kDataSizeAt);
}

// Whether the first `n` bytes of `bytes` are this writer's header, the two
// size fields aside.
bool is_our_header(const std::uint8_t* bytes, std::size_t n) {
  const auto expected = wav24_header(0);
  // Compares only what was read, so a header cut off part way still matches, and so does an empty
  // file.
  for (std::size_t i = 0; i < n && i < kHeaderBytes; ++i) {
    const bool size_field = (i >= 4 && i < 8) || (i >= 64 && i < 68);
    if (!size_field && bytes[i] != expected[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<std::uint8_t> wav24_header(std::uint32_t data_bytes) {
  std::vector<std::uint8_t> h;
  h.reserve(kHeaderBytes);
  put_tag(h, "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 68 - 8 = 60 plus the samples. The sum is made
  // in 64 bits so that a data size near the 32-bit limit saturates instead of wrapping to a small
  // number.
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

foundation::Result<std::uint64_t> repair_wav24(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return foundation::last_os_error();
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  std::uint8_t head[kHeaderBytes] = {};
  auto got = pread_some(fd, head, kHeaderBytes, 0);
  if (!got) return got.error();
  // Checked before anything is changed, so a file with a different header is left as it was.
  if (!is_our_header(head, *got)) return foundation::Error("not a 24-bit set recording");

  if (size < kHeaderBytes) {
    // Killed before the header left the buffer: an empty WAV.
    const auto header = wav24_header(0);
    if (auto w = pwrite_all(fd, header.data(), header.size(), 0); !w) return w.error();
    if (::ftruncate(fd, static_cast<off_t>(kHeaderBytes)) != 0) return foundation::last_os_error();
    return std::uint64_t{0};
  }

  const std::uint64_t riff = get_u32(head + kRiffSizeAt);
  const std::uint64_t data = get_u32(head + kDataSizeAt);
  // Sizes that already agree with the file are kept and nothing is written. The data may end
  // before the file does, as long as the RIFF size covers the rest; without this exit, chunks
  // after the samples would be counted as audio.
  if (data > 0 && riff + 8 == size && kHeaderBytes + data <= size) return data / kFrameBytes;

  // Rounds down to whole frames. With 6-byte frames, a 1000-byte file has 932 bytes after the
  // header, which gives 155 frames or 930 bytes; the file is cut to 998.
  const std::uint64_t data_bytes = (size - kHeaderBytes) / kFrameBytes * kFrameBytes;
  if (kHeaderBytes + data_bytes != size && ::ftruncate(fd, static_cast<off_t>(kHeaderBytes + data_bytes)) != 0) {
    return foundation::last_os_error();
  }
  if (auto w = write_sizes(fd, data_bytes); !w) return w.error();
  return data_bytes / kFrameBytes;
}

foundation::Result<Wav24Writer> Wav24Writer::create(const std::filesystem::path& path) {
  // Read and write: repair_wav24 reads the header back after a failed write.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return foundation::last_os_error();
  Wav24Writer w;
  w.fd_ = fd;
  w.buffer_.reserve(kBufferBytes);
  // The header waits in the buffer with zero sizes, so the file stays empty until the first flush.
  const auto header = wav24_header(0);
  w.buffer_.insert(w.buffer_.end(), header.begin(), header.end());
  return w;
}

// The source gives up its descriptor, so its destructor neither patches nor closes the file that
// now belongs to the new writer.
Wav24Writer::Wav24Writer(Wav24Writer&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      scratch_(std::move(other.scratch_)),
      data_bytes_(other.data_bytes_) {}

Wav24Writer& Wav24Writer::operator=(Wav24Writer&& other) noexcept {
  if (this != &other) {
    close_fd();
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    scratch_ = std::move(other.scratch_);
    data_bytes_ = other.data_bytes_;
  }
  return *this;
}

Wav24Writer::~Wav24Writer() {
  // Nothing to do after finish, salvage or a move, which all leave -1 here.
  if (fd_ < 0) return;
  // The sizes of what reached the file, whether or not the last writes did.
  if (!flush_buffer() || !patch_sizes()) (void)repair_wav24(fd_);
  close_fd();
}

void Wav24Writer::close_fd() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

foundation::Result<void> Wav24Writer::put(const std::uint8_t* data, std::size_t size) {
  if (buffer_.size() + size <= kBufferBytes) {
    buffer_.insert(buffer_.end(), data, data + size);
    return {};
  }
  // Older bytes go out first to keep the order of the stream. With 8000 bytes waiting, a block of
  // 300 flushes the 8000 and then waits in the buffer itself; a block of 8192 or more is written
  // directly.
  if (auto f = flush_buffer(); !f) return f;
  if (size >= kBufferBytes) return write_all(fd_, data, size);
  buffer_.insert(buffer_.end(), data, data + size);
  return {};
}

foundation::Result<void> Wav24Writer::flush_buffer() {
  if (buffer_.empty()) return {};
  if (auto w = write_all(fd_, buffer_.data(), buffer_.size()); !w) return w;
  buffer_.clear();
  return {};
}

foundation::Result<void> Wav24Writer::write_frames(std::span<const float> interleaved) {
  if (fd_ < 0) return foundation::Error("writer is finished");
  // Three bytes per sample. The scratch block is a member, so its storage is reused from call to
  // call.
  scratch_.resize(interleaved.size() * 3);
  std::size_t o = 0;
  for (float s : interleaved) {
    // NaN clamps to... nothing: std::clamp keeps NaN, and the cast would be
    // undefined, so treat it as silence.
    const float c = std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f);
    // Full scale is 2^23 - 1 on both sides, so -1.0 becomes -8388607. The cast drops the fraction:
    // 0.5 gives 4194303, stored low byte first as FF FF 3F, and -0.5 gives 01 00 C0.
    const auto v = static_cast<std::int32_t>(static_cast<double>(c) * 8388607.0);
    const auto u = static_cast<std::uint32_t>(v);
    scratch_[o++] = static_cast<std::uint8_t>(u & 0xFF);
    scratch_[o++] = static_cast<std::uint8_t>((u >> 8) & 0xFF);
    scratch_[o++] = static_cast<std::uint8_t>((u >> 16) & 0xFF);
  }
  if (auto w = put(scratch_.data(), o); !w) return w;
  // Counted only once put has accepted the whole block. The count includes bytes still in the
  // buffer, so it may run ahead of the file until the next flush.
  data_bytes_ += o;
  return {};
}

foundation::Result<void> Wav24Writer::patch_sizes() { return write_sizes(fd_, data_bytes_); }

foundation::Result<void> Wav24Writer::sync_header() {
  if (fd_ < 0) return foundation::Error("writer is finished");
  // Patching first would announce samples that are not in the file yet. Afterwards the file reads
  // as a complete WAV up to this point, and writing can go on.
  if (auto f = flush_buffer(); !f) return f;
  return patch_sizes();
}

foundation::Result<void> Wav24Writer::finish() {
  if (fd_ < 0) return foundation::Error("writer is finished");
  auto done = flush_buffer();
  if (done) done = patch_sizes();
  if (!done) {
    // Whatever reached the file stays readable.
    (void)repair_wav24(fd_);
    close_fd();
    return done;
  }
  // Given up before the close, so the destructor cannot close the same descriptor number again if
  // close reports an error.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return foundation::last_os_error();
  return {};
}

foundation::Result<std::uint64_t> Wav24Writer::salvage() {
  if (fd_ < 0) return foundation::Error("writer is finished");
  // Drops what never reached the file; the repair then goes by the file's length alone, and its
  // frame count is the answer. The descriptor is closed even when the repair fails.
  buffer_.clear();
  auto kept = repair_wav24(fd_);
  close_fd();
  return kept;
}

}  // namespace torvex::set_recording::detail
