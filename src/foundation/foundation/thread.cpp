/*
 * Names threads within the system's length limit and runs their bodies so that no exception gets
 * out. The functions are noexcept, so even a failed string allocation is caught inside them.
 */
#include "foundation/thread.h"

#include <pthread.h>

#include <exception>
#include <utility>

#include "foundation/log.h"

namespace torvex::foundation {

namespace {
constexpr std::size_t kMaxNameBytes = 15;
}  // namespace

std::string short_thread_name(std::string_view name) {
  if (name.size() <= kMaxNameBytes) return std::string(name);
  // name[cut] is the first byte dropped. If a two-byte character fills bytes 14 and 15, cut goes
  // from 15 to 14 and the character is left out whole.
  std::size_t cut = kMaxNameBytes;
  // Back up over continuation bytes so no UTF-8 sequence is split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void name_current_thread(std::string_view name) noexcept {
  try {
    pthread_setname_np(pthread_self(), short_thread_name(name).c_str());
  } catch (...) {}
}

void name_thread(std::thread& thread, std::string_view name) noexcept {
  try {
    pthread_setname_np(thread.native_handle(), short_thread_name(name).c_str());
  } catch (...) {}
}

std::optional<std::string> run_guarded(std::string_view name, const std::function<void()>& body) noexcept {
  std::string failure;
  try {
    body();
    return std::nullopt;
  } catch (const std::exception& e) {
    // Copying the text can itself throw, and that would end the process here.
    try {
      failure = e.what();
    } catch (...) {}
  } catch (...) {
    try {
      failure = "Unknown panic!";
    } catch (...) {}
  }
  try {
    log_tagged(name, "thread failed: " + failure);
  } catch (...) {}
  // Still counts as a failure when the text is empty.
  return failure;
}

}  // namespace torvex::foundation
