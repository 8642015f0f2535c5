#pragma once
// FFmpeg's libraries, opened on the decoder's first use rather than at the
// program's start.
//
// libavformat and libavcodec bring in some hundred and twenty libraries of
// their own (every codec, protocol and filter FFmpeg was built with), whose
// loading and symbol binding took about 45 ms of every process's start that
// links them, and about 90 ms under the sanitizers: most of a start, for the
// many processes that never decode a file. Opened here, they cost that only
// where a file is opened.
//
// The functions are the ones the decoder calls, taken by name from the
// libraries of the major versions its headers declare, so the records it
// reads (frames, packets, streams) have the layout it was compiled with.
// Thread-safe: the first call opens the libraries, later calls return the
// same table.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include <string>

namespace torvex::audio_decoder::detail {

// X(library, function) for each function the decoder calls.
#define TORVEX_FFMPEG_FUNCTIONS(X)          \
  X(avutil, av_strerror)                    \
  X(avutil, av_log_set_level)               \
  X(avutil, av_malloc)                      \
  X(avutil, av_free)                        \
  X(avutil, av_freep)                       \
  X(avutil, av_frame_alloc)                 \
  X(avutil, av_frame_free)                  \
  X(avutil, av_frame_unref)                 \
  X(avutil, av_sample_fmt_is_planar)        \
  X(avutil, av_rescale_q)                   \
  X(avcodec, avcodec_find_decoder)          \
  X(avcodec, avcodec_get_name)              \
  X(avcodec, avcodec_alloc_context3)        \
  X(avcodec, avcodec_free_context)          \
  X(avcodec, avcodec_parameters_to_context) \
  X(avcodec, avcodec_open2)                 \
  X(avcodec, avcodec_send_packet)           \
  X(avcodec, avcodec_receive_frame)         \
  X(avcodec, av_packet_alloc)               \
  X(avcodec, av_packet_free)                \
  X(avcodec, av_packet_unref)               \
  X(avformat, avio_alloc_context)           \
  X(avformat, avio_context_free)            \
  X(avformat, avformat_alloc_context)       \
  X(avformat, avformat_open_input)          \
  X(avformat, avformat_find_stream_info)    \
  X(avformat, avformat_close_input)         \
  X(avformat, av_find_best_stream)          \
  X(avformat, av_read_frame)

struct Ffmpeg {
#define TORVEX_FFMPEG_SLOT(library, name) decltype(&::name) name = nullptr;
  TORVEX_FFMPEG_FUNCTIONS(TORVEX_FFMPEG_SLOT)
#undef TORVEX_FFMPEG_SLOT
};

// The table, or nullptr when a library or one of its functions is missing;
// `why` then says which (the dynamic loader's text).
const Ffmpeg* ffmpeg(std::string* why = nullptr);

}  // namespace torvex::audio_decoder::detail
