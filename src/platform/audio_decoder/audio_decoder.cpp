/*
 * Opens an audio file through FFmpeg and hands out its samples as blocks of interleaved floats.
 * AudioFile::open sets up a chain in which FFmpeg reads the file through our own callbacks, picks
 * one audio stream and opens its decoder; a failure at any step returns the step and the error,
 * and the owners in Impl release what was set up so far. decode_next then reads one packet per
 * call, passes it to the decoder and lets receive_all convert the resulting frames into a reused
 * buffer. The caller repeats decode_next until it returns false.
 */
#include "audio_decoder/audio_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "audio_decoder/ffmpeg_library.h"
#include "foundation/os_error.h"
#include "foundation/utf8.h"

namespace torvex::audio_decoder {

using foundation::Error;

namespace detail {

// The libraries once a file has got as far as FFmpeg: AudioFile::open
// returns before any FFmpeg handle exists when they cannot be opened.
const Ffmpeg& av() { return *ffmpeg(); }

}  // namespace detail

using detail::av;

namespace {

// Size in bytes of the buffer FFmpeg fills through read_callback.
constexpr int kReadAhead = 65536;

// Turns a negative FFmpeg code into an error with its text, or with the bare number when FFmpeg
// has no description. It goes through av(), so the libraries must be loaded.
Error av_error(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av().av_strerror(code, text, sizeof text) < 0) return Error(fmt::format("FFmpeg error {}", code));
  return Error(text);
}

}  // namespace

// The owners of the FFmpeg handles and of the file: named, not file-local,
// since AudioFile::Impl, a member of the public class, holds them.
namespace detail {

// Closes the input and frees the context, but leaves the AVIOContext in pb alone because open sets
// AVFMT_FLAG_CUSTOM_IO; IoFree releases that one.
struct FormatCloser {
  void operator()(AVFormatContext* ctx) const { av().avformat_close_input(&ctx); }
};
// avio_context_free does not free the buffer. FFmpeg may have replaced the one passed in at
// creation, so the buffer the context holds now is the one to free.
struct IoFree {
  void operator()(AVIOContext* io) const {
    av().av_freep(&io->buffer);
    av().avio_context_free(&io);
  }
};
struct CodecFree {
  void operator()(AVCodecContext* ctx) const { av().avcodec_free_context(&ctx); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av().av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av().av_frame_free(&f); }
};
// Guards the read buffer until an AVIOContext takes it over.
struct AvFree {
  void operator()(void* p) const { av().av_free(p); }
};

// Owns one descriptor and closes it once; a copy would close it a second time. The I/O callbacks
// receive a pointer to this object, so it has to stay at one address while FFmpeg uses it.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace detail

namespace {

// Returns as soon as some bytes arrive, which may be fewer than asked for. The end of the file
// must be reported as AVERROR_EOF, not 0, and a read interrupted by a signal is repeated.
int read_callback(void* opaque, std::uint8_t* buf, int size) {
  const int fd = static_cast<detail::FileDescriptor*>(opaque)->get();
  while (true) {
    const ssize_t n = ::read(fd, buf, static_cast<std::size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t seek_callback(void* opaque, std::int64_t offset, int whence) {
  const int fd = static_cast<detail::FileDescriptor*>(opaque)->get();
  // FFmpeg asks for the size here, not for a move. Only a regular file has a meaningful st_size;
  // for others, such as pipes, the answer is "not supported".
  if (whence == AVSEEK_SIZE) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return AVERROR(errno);
    return S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : AVERROR(ENOSYS);
  }
  // AVSEEK_FORCE is a flag FFmpeg may add to whence; lseek would not know it.
  whence &= ~AVSEEK_FORCE;
  const off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
  return r < 0 ? AVERROR(errno) : static_cast<std::int64_t>(r);
}

// A file never opens further inputs (playlist entries, concat lists, external
// references of a container): they could reach any file or the network.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// Which source channel each output channel reads, and how many there are.
struct ChannelPick {
  int source_channels = 1;  // at least 1
  int outputs = 1;
  // Mono feeds each output. Otherwise output k reads channel k, so a stereo pick from six channels
  // takes the first two without mixing in the rest.
  int source(int output) const { return source_channels == 1 ? 0 : output; }
};

// Stereo layout always gives two outputs: one source channel is doubled, further ones are dropped.
// The other layout keeps the source's count, and a count of zero is treated as one.
ChannelPick pick_channels(int source_channels, BlockLayout layout) {
  const int channels = std::max(1, source_channels);
  return ChannelPick{channels, layout == BlockLayout::Stereo ? 2 : channels};
}

// Writes nb_samples x pick.outputs floats to out, which must already have that room. Packed frames
// hold all channels interleaved in one plane, planar frames one plane per channel; the output is
// interleaved in both cases.
template <class S, class Scale>
void convert_samples(const AVFrame& frame, bool planar, const ChannelPick& pick, Scale scale, float* out) {
  const std::size_t frames = static_cast<std::size_t>(frame.nb_samples);
  const std::size_t outs = static_cast<std::size_t>(pick.outputs);
  if (!planar) {
    const S* src = reinterpret_cast<const S*>(frame.extended_data[0]);
    const std::size_t stride = static_cast<std::size_t>(pick.source_channels);
    if (outs == stride) {
      // Every channel in its place: one contiguous run.
      for (std::size_t j = 0; j < frames * stride; ++j) out[j] = scale(src[j]);
      return;
    }
    for (std::size_t i = 0; i < frames; ++i) {
      for (std::size_t k = 0; k < outs; ++k) {
        // With six source channels and two outputs, frame 2 fills out[4] and out[5] from src[12]
        // and src[13].
        out[i * outs + k] = scale(src[i * stride + static_cast<std::size_t>(pick.source(static_cast<int>(k)))]);
      }
    }
    return;
  }
  const int available = std::max(1, frame.ch_layout.nb_channels);
  auto plane = [&](std::size_t k) -> const S* {
    const int c = pick.source(static_cast<int>(k));
    // A plane missing for a declared channel reads as silence.
    if (c >= available || frame.extended_data[c] == nullptr) return nullptr;
    // extended_data reaches all planes, whereas the frame's data array has room for eight only.
    return reinterpret_cast<const S*>(frame.extended_data[c]);
  };
  if (outs == 2) {
    // Both sides in one pass: the common case of every deck load.
    const S* left = plane(0);
    const S* right = plane(1);
    // When a side is missing, the general loop below takes over and fills it with zeros.
    if (left != nullptr && right != nullptr) {
      for (std::size_t i = 0; i < frames; ++i) {
        out[2 * i] = scale(left[i]);
        out[2 * i + 1] = scale(right[i]);
      }
      return;
    }
  }
  for (std::size_t k = 0; k < outs; ++k) {
    const S* src = plane(k);
    if (src == nullptr) {
      for (std::size_t i = 0; i < frames; ++i) out[i * outs + k] = 0.0f;
      continue;
    }
    for (std::size_t i = 0; i < frames; ++i) out[i * outs + k] = scale(src[i]);
  }
}

// Sets `out` to frames x pick.outputs interleaved floats converted from any
// of FFmpeg's sample formats (full scale +-1.0).
void convert_to_float(const AVFrame& frame, const ChannelPick& pick, std::vector<float>& out) {
  // The vector keeps its capacity between frames, so memory is allocated only when a frame needs
  // more than any before it.
  out.resize(static_cast<std::size_t>(frame.nb_samples) * static_cast<std::size_t>(pick.outputs));
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av().av_sample_fmt_is_planar(format) != 0;
  float* dst = out.data();

  switch (format) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
      // Unsigned samples have their zero at 128: 0 becomes -1.0, 128 becomes 0.0 and 255 about
      // 0.992.
      convert_samples<std::uint8_t>(
          frame, planar, pick, [](std::uint8_t v) { return (static_cast<float>(v) - 128.0f) / 128.0f; }, dst);
      break;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
      // -32768 becomes exactly -1.0, and 32767 stays just below 1.0.
      convert_samples<std::int16_t>(
          frame, planar, pick, [](std::int16_t v) { return static_cast<float>(v) / 32768.0f; }, dst);
      break;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
      // A float holds 24 significant bits, so the division is done in double and the value
      // narrowed at the end.
      convert_samples<std::int32_t>(
          frame, planar, pick, [](std::int32_t v) { return static_cast<float>(static_cast<double>(v) / 2147483648.0); },
          dst);
      break;
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_S64P:
      convert_samples<std::int64_t>(
          frame, planar, pick,
          [](std::int64_t v) { return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0); }, dst);
      break;
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
      // Float samples pass unchanged and are not clamped, so they can go beyond +-1.0.
      convert_samples<float>(
          frame, planar, pick, [](float v) { return v; }, dst);
      break;
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP:
      convert_samples<double>(
          frame, planar, pick, [](double v) { return static_cast<float>(v); }, dst);
      break;
    default:
      // An unknown format becomes silence of the same length. The fill is needed because the
      // reused vector still holds samples of an earlier frame.
      std::fill(out.begin(), out.end(), 0.0f);
      break;
  }
}

}  // namespace

struct AudioFile::Impl {
  // Declared in the order of set-up; destroyed in reverse.
  std::unique_ptr<detail::FileDescriptor> fd;
  // The context keeps a raw pointer to the object in fd, and format in turn points to this
  // context, so each must be gone before the thing it points to.
  std::unique_ptr<AVIOContext, detail::IoFree> io;
  std::unique_ptr<AVFormatContext, detail::FormatCloser> format;
  std::unique_ptr<AVCodecContext, detail::CodecFree> codec;
  std::unique_ptr<AVPacket, detail::PacketFree> packet;
  std::unique_ptr<AVFrame, detail::FrameFree> frame;
  TrackInfo info;
  BlockLayout layout = BlockLayout::AllChannels;
  // Blocks point into this buffer, so a block's samples are valid only until the next frame is
  // converted; a callback that needs them longer must copy them.
  std::vector<float> scratch;
  // Set once reading has stopped, after which decode_next returns false without calling FFmpeg.
  bool finished = false;

  // Takes frames from the decoder until it wants more input (EAGAIN) or is fully drained (EOF).
  // One packet may yield no frame or several. Any other error is reported once and ends this
  // round.
  void receive_all(const std::function<void(const Block&)>& on_block,
                   const std::function<void(const Error&)>& on_decode_error) {
    while (true) {
      const int r = av().avcodec_receive_frame(codec.get(), frame.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) {
        on_decode_error(av_error(r));
        return;
      }
      // Chosen anew for each frame, since the channel count can change within a stream;
      // block.channels can therefore differ from track().channels.
      const ChannelPick pick = pick_channels(frame->ch_layout.nb_channels, layout);
      convert_to_float(*frame, pick, scratch);
      Block block;
      block.samples = scratch.data();
      block.frames = static_cast<std::size_t>(frame->nb_samples);
      block.channels = pick.outputs;
      block.sample_rate = frame->sample_rate > 0 ? static_cast<std::uint32_t>(frame->sample_rate) : 0;
      // The samples are in scratch and the counts in block by now, so the frame can be released
      // before the callback runs.
      av().av_frame_unref(frame.get());
      if (block.frames > 0) on_block(block);
    }
  }
};

// The constructor, moves and destructor are defined here because unique_ptr needs the complete
// Impl to destroy it.
AudioFile::AudioFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioFile::AudioFile(AudioFile&&) noexcept = default;
AudioFile& AudioFile::operator=(AudioFile&&) noexcept = default;
AudioFile::~AudioFile() = default;

// Needs an object that has not been moved from, as do set_block_layout and decode_next: a move
// leaves impl_ null.
const TrackInfo& AudioFile::track() const noexcept { return impl_->info; }

// Takes effect with the next frame converted; blocks already delivered are unchanged.
void AudioFile::set_block_layout(BlockLayout layout) noexcept { impl_->layout = layout; }

namespace {

// Cover art and other pictures are video streams, so an audio track is never
// one of them.
int first_decodable_audio(const AVFormatContext* format) {
  // Returns the first audio stream this FFmpeg has a decoder for, or -1. Audio streams with an
  // unsupported codec are passed over.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* par = format->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && av().avcodec_find_decoder(par->codec_id) != nullptr) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace

foundation::Result<AudioFile, OpenFailure> AudioFile::open(const std::filesystem::path& path, TrackChoice choice) {
  auto impl = std::make_unique<Impl>();

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OpenFailure{OpenStep::Open, foundation::os_error(errno)};
  impl->fd = std::make_unique<detail::FileDescriptor>(fd);
  struct stat st {};
  // Opening a directory for reading succeeds on POSIX and only reads fail, so the case is caught
  // here and reported as an open error.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return OpenFailure{OpenStep::Open, foundation::os_error(EISDIR)};

  // Without FFmpeg's libraries no codec can be decoded.
  std::string missing;
  // Must come before any use of av(), which dereferences the library pointer unchecked.
  if (detail::ffmpeg(&missing) == nullptr) {
    return OpenFailure{OpenStep::Codec, Error(fmt::format("FFmpeg's libraries could not be loaded: {}", missing))};
  }
  // FFmpeg writes its own diagnostics to standard error by default; failures
  // reach our callers as errors instead, and the analyses log what they skip.
  static std::once_flag quiet;
  // The log level is global to the process, so setting it once is enough.
  std::call_once(quiet, [] { av().av_log_set_level(AV_LOG_QUIET); });

  // Allocated with FFmpeg's allocator because FFmpeg may free or replace the buffer itself.
  std::unique_ptr<std::uint8_t, detail::AvFree> buffer(static_cast<std::uint8_t*>(av().av_malloc(kReadAhead)));
  if (!buffer) return OpenFailure{OpenStep::Open, foundation::os_error(ENOMEM)};
  AVIOContext* io =
      av().avio_alloc_context(buffer.get(), kReadAhead, 0, impl->fd.get(), &read_callback, nullptr, &seek_callback);
  if (io == nullptr) return OpenFailure{OpenStep::Open, foundation::os_error(ENOMEM)};
  buffer.release();  // owned by the context now
  impl->io.reset(io);

  // Allocated by hand so that the I/O context and the io_open hook are in place before
  // avformat_open_input reads anything.
  AVFormatContext* format = av().avformat_alloc_context();
  if (format == nullptr) return OpenFailure{OpenStep::Probe, foundation::os_error(ENOMEM)};
  format->pb = impl->io.get();
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  format->io_open = &refuse_nested_open;
  // The path only lends its extension to the probe, and only when it is text.
  const std::string name = path.string();
  const std::string hint = foundation::validate_utf8(name) ? std::string() : name;
  const int open_rc = av().avformat_open_input(&format, hint.c_str(), nullptr, nullptr);
  if (open_rc < 0) return OpenFailure{OpenStep::Probe, av_error(open_rc)};  // format was freed
  // Ownership is taken only after success; avformat_open_input frees the context itself on
  // failure, and an owner set earlier would free it again.
  impl->format.reset(format);

  // Fills codec parameters that some containers (raw AAC, MPEG streams) only
  // give away by reading a little; the packets it reads are kept for us.
  av().avformat_find_stream_info(format, nullptr);

  // With no decoder requested, av_find_best_stream may choose a stream whose codec cannot be
  // decoded; the decoder lookup further down catches that.
  const int index = choice == TrackChoice::DefaultAudio
                        ? av().av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)
                        : first_decodable_audio(format);
  if (index < 0) {
    return OpenFailure{OpenStep::NoTrack, Error(choice == TrackChoice::DefaultAudio ? "no default audio track"
                                                                                    : "no audio track with a decoder")};
  }
  // Lets the demuxer drop the packets of other streams. decode_next still compares the stream
  // index.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;
  }
  const AVStream* stream = format->streams[index];
  const AVCodecParameters* par = stream->codecpar;

  impl->info.track_id = index;
  if (par->sample_rate > 0) impl->info.sample_rate = static_cast<std::uint32_t>(par->sample_rate);
  impl->info.channels = par->ch_layout.nb_channels;
  impl->info.codec_name = av().avcodec_get_name(par->codec_id);
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && par->sample_rate > 0) {
    // Converts the duration from the stream's time base to sample frames: 2000 ticks of 1/1000 s
    // at 44100 Hz are 88200 frames. An unknown duration or rate leaves frame_count at its default.
    const std::int64_t frames = av().av_rescale_q(stream->duration, stream->time_base, AVRational{1, par->sample_rate});
    if (frames > 0) impl->info.frame_count = static_cast<std::uint64_t>(frames);
  }

  const AVCodec* decoder = av().avcodec_find_decoder(par->codec_id);
  if (decoder == nullptr) {
    return OpenFailure{OpenStep::Codec, Error(fmt::format("no decoder for codec {}", impl->info.codec_name))};
  }
  impl->codec.reset(av().avcodec_alloc_context3(decoder));
  if (!impl->codec) return OpenFailure{OpenStep::Codec, foundation::os_error(ENOMEM)};
  // Copies what the container knows about the codec, such as its setup data, which the decoder
  // needs before avcodec_open2.
  int rc = av().avcodec_parameters_to_context(impl->codec.get(), par);
  if (rc < 0) return OpenFailure{OpenStep::Codec, av_error(rc)};
  // Tells the decoder in which unit the packets' timestamps are given.
  impl->codec->pkt_timebase = stream->time_base;
  rc = av().avcodec_open2(impl->codec.get(), decoder, nullptr);
  if (rc < 0) return OpenFailure{OpenStep::Codec, av_error(rc)};

  impl->packet.reset(av().av_packet_alloc());
  impl->frame.reset(av().av_frame_alloc());
  if (!impl->packet || !impl->frame) return OpenFailure{OpenStep::Codec, foundation::os_error(ENOMEM)};
  return AudioFile(std::move(impl));
}

// Handles one packet per call. True means "call again", even if no block was delivered; false
// means the stream has ended or can no longer be read.
bool AudioFile::decode_next(const std::function<void(const Block&)>& on_block,
                            const std::function<void(const Error&)>& on_decode_error) {
  Impl& d = *impl_;
  if (d.finished) return false;
  const int r = av().av_read_frame(d.format.get(), d.packet.get());
  if (r < 0) {
    // End of stream or a read error: either way reading stops here. Drain
    // what the decoder still holds.
    d.finished = true;
    // A null packet puts the decoder into draining mode, so that frames it held back for later
    // input come out too.
    if (av().avcodec_send_packet(d.codec.get(), nullptr) >= 0) d.receive_all(on_block, on_decode_error);
    return false;
  }
  // Releases the packet on each way out of the function, including an exception from a callback.
  struct Unref {
    AVPacket* p;
    ~Unref() { av().av_packet_unref(p); }
  } unref{d.packet.get()};
  if (d.packet->stream_index != d.info.track_id) return true;

  int sent = av().avcodec_send_packet(d.codec.get(), d.packet.get());
  // EAGAIN means the decoder has output waiting and did not take the packet. Once that output is
  // fetched, the same packet is sent again; dropping it would leave a gap.
  if (sent == AVERROR(EAGAIN)) {
    d.receive_all(on_block, on_decode_error);
    sent = av().avcodec_send_packet(d.codec.get(), d.packet.get());
  }
  // A packet the decoder rejects is reported and skipped, and decoding goes on with the next one.
  if (sent < 0) {
    on_decode_error(av_error(sent));
    return true;
  }
  d.receive_all(on_block, on_decode_error);
  return true;
}

}  // namespace torvex::audio_decoder
