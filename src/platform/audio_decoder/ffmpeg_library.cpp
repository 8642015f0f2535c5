/*
 * Opens libavutil, libavcodec and libavformat at run time and fills one table of function pointers
 * from them. The first ffmpeg() call runs load(); its outcome is kept for the process, so a failed
 * load is not tried again and later calls report the same error.
 */
#include "audio_decoder/ffmpeg_library.h"

extern "C" {
#include <libavcodec/version_major.h>
#include <libavformat/version_major.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
}

#include <dlfcn.h>

#include <fmt/format.h>

#include <type_traits>

namespace torvex::audio_decoder::detail {

namespace {

struct Loaded {
  Ffmpeg table;
  std::string error;  // empty when every function was found
};

// The libraries stay open for the life of the process: decoders may run on
// any thread at any time until it ends.
Loaded load() {
  Loaded loaded;
  auto open = [&loaded](const char* soname) -> void* {
    // After a failure the remaining opens do nothing, so the error keeps the first cause.
    if (!loaded.error.empty()) return nullptr;
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* text = ::dlerror();
      loaded.error = text != nullptr ? std::string(text) : fmt::format("cannot open {}", soname);
    }
    return handle;
  };
  // The header's major version becomes part of the name: major 59 gives "libavutil.so.59".
  void* avutil = open("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR));
  void* avcodec = open("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR));
  void* avformat = open("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR));
  if (!loaded.error.empty()) return loaded;

  auto bind = [&loaded](void* handle, const char* name, auto& slot) {
    if (!loaded.error.empty()) return;
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr) {
      loaded.error = fmt::format("FFmpeg has no function {}", name);
      return;
    }
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
  };
// For av_free this expands to bind(avutil, "av_free", loaded.table.av_free), so the library names
// in the list must match the handle variables above.
#define TORVEX_FFMPEG_BIND(library, name) bind(library, #name, loaded.table.name);
  TORVEX_FFMPEG_FUNCTIONS(TORVEX_FFMPEG_BIND)
#undef TORVEX_FFMPEG_BIND
  return loaded;
}

}  // namespace

const Ffmpeg* ffmpeg(std::string* why) {
  static const Loaded loaded = load();
  if (!loaded.error.empty()) {
    if (why != nullptr) *why = loaded.error;
    return nullptr;
  }
  return &loaded.table;
}

}  // namespace torvex::audio_decoder::detail
