/*
 * Replaces the clip entries of a fake export table with functions that turn each call into one
 * line of text and hand it to a sink. The functions capture nothing, so the sink, the load answer
 * and the stop failure live in file-wide variables behind one mutex. Those settings last until
 * they are set again, even across tests in one program; installing the operations changes only the
 * sink.
 */
#include "Torvex_DJ/perform/clip_recording.h"

#include <cstdio>
#include <mutex>

namespace torvex::test {

namespace {

std::mutex g_mutex;
ClipCallSink g_sink = nullptr;
// Holds the slot's JSON or the failure message, depending on g_loadFails. Both are written and
// read under one lock, so that a message cannot be taken for an answer.
std::string g_loadAnswer = "{}";
bool g_loadFails = false;
std::string g_stopFailure;

void see(std::string line) {
  // The sink is copied under the lock and called outside it, so a sink that calls one of the
  // setters does not deadlock.
  ClipCallSink sink = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    sink = g_sink;
  }
  if (sink != nullptr) sink(std::move(line));
}

std::string number(double v) {
  char buf[64];
  // Six significant digits hide the noise of a float widened to double: 1.4f is about 1.39999998
  // and prints as 1.4, while 2 prints without a fraction.
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

void failStop(CoreCallStatus* status) {
  std::string message;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    message = g_stopFailure;
  }
  // With an empty message the status stays as the caller passed it.
  if (!message.empty()) {
    const auto bytes = encoded_ffi_error(1, message);
    fake_fail(status, 1, bytes);
  }
}

}  // namespace

void setClipLoadAnswer(const std::string& json) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_loadAnswer = json;
  g_loadFails = false;
}

void setClipLoadFailure(const std::string& message) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_loadAnswer = message;
  g_loadFails = true;
}

void setClipStopFailure(const std::string& message) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_stopFailure = message;
}

void installClipRecordingOps(CoreExports& table, ClipCallSink sink) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sink = sink;
  }
  auto& f = table.fn;
  f.ffi_clip_load = [](std::uint8_t slot, CoreBuffer path, CoreCallStatus* status) {
    // Recorded before the outcome is decided, so a load that fails leaves its line too.
    see("clip_load " + std::to_string(slot) + " " + fake_take_text(path));
    std::string answer;
    bool fails = false;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      answer = g_loadAnswer;
      fails = g_loadFails;
    }
    if (fails) {
      const auto bytes = encoded_ffi_error(1, answer);
      fake_fail(status, 1, bytes);
      return CoreBuffer{};
    }
    return fake_buffer(std::string_view(answer));
  };
  f.ffi_clip_launch = [](std::uint8_t slot, CoreBuffer velocity, CoreCallStatus*) {
    // The velocity is taken from its buffer but left out of the line, so tests cannot check it
    // here.
    fake_take_bytes(velocity);
    see("clip_launch " + std::to_string(slot));
  };
  f.ffi_clip_release = [](std::uint8_t slot, CoreCallStatus* status) {
    see("clip_release " + std::to_string(slot));
    failStop(status);
  };
  f.ffi_clip_stop = [](std::uint8_t slot, CoreCallStatus* status) {
    see("clip_stop " + std::to_string(slot));
    failStop(status);
  };
  f.ffi_clip_clear = [](std::uint8_t slot, CoreCallStatus*) { see("clip_clear " + std::to_string(slot)); };
  f.ffi_clip_set_volume = [](std::uint8_t slot, float v, CoreCallStatus*) {
    see("clip_volume " + std::to_string(slot) + " " + number(static_cast<double>(v)));
  };
  f.ffi_clip_set_pitch = [](std::uint8_t slot, float v, CoreCallStatus*) {
    see("clip_pitch " + std::to_string(slot) + " " + number(static_cast<double>(v)));
  };
  f.ffi_clip_set_mode = [](std::uint8_t slot, CoreBuffer mode, CoreCallStatus*) {
    see("clip_mode " + std::to_string(slot) + " " + fake_take_text(mode));
  };
  f.ffi_clip_set_name = [](std::uint8_t slot, CoreBuffer name, CoreCallStatus*) {
    see("clip_name " + std::to_string(slot) + " " + fake_take_text(name));
  };
  f.ffi_clip_set_color = [](std::uint8_t slot, std::uint8_t color, CoreCallStatus*) {
    see("clip_color " + std::to_string(slot) + " " + std::to_string(color));
  };
  f.ffi_clips_set_quantize = [](CoreBuffer mode, CoreCallStatus*) { see("clips_quantize " + fake_take_text(mode)); };
  f.ffi_clips_set_bus_gain = [](float v, CoreCallStatus*) { see("clips_bus " + number(static_cast<double>(v))); };
}

}  // namespace torvex::test
