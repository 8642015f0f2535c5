#pragma once

// Flush-to-zero for the audio render.
//
// Feedback effects (delay, reverb combs and all-passes, filter memory, meters
// that decay by a factor per frame) ring out geometrically once their input
// goes silent, and their state sinks into the subnormal range; many never
// leave it, because the smallest subnormal times a feedback above one half
// rounds back to itself. Arithmetic on subnormal floats is many times slower
// than on normal ones on x86, which makes a silent tail cost more than loud
// music. With flush-to-zero (results that would be subnormal become 0) and
// denormals-are-zero (subnormal inputs read as 0) the tail simply ends; the
// values lost are below 1.2e-38, far under anything audible.
//
// DenormalGuard sets both modes for the calling thread for its lifetime and
// puts back the thread's previous floating-point control state (the whole
// MXCSR on x86, FPCR on aarch64: rounding mode, exception masks and, on x86,
// the sticky status flags as they were) when it goes out of scope; a thread
// that already flushes is left untouched. It reads and writes one control
// register: no allocation, no lock, no system call, so it is real-time safe.
// On other targets it does nothing.
//
// Any thread; a guard belongs to the thread that made it (the state it
// changes is per thread).

#include <cstdint>

#if defined(__SSE2__)
#include <pmmintrin.h>
#include <xmmintrin.h>
#define TORVEX_DENORMALS_X86 1
#elif defined(__aarch64__)
#define TORVEX_DENORMALS_AARCH64 1
#endif

namespace torvex::foundation {

class DenormalGuard {
 public:
  DenormalGuard() noexcept : saved_(read_state()), changed_((saved_ & kFlushBits) != kFlushBits) {
    if (changed_) write_state(saved_ | kFlushBits);
  }
  ~DenormalGuard() {
    if (changed_) write_state(saved_);
  }
  DenormalGuard(const DenormalGuard&) = delete;
  DenormalGuard& operator=(const DenormalGuard&) = delete;

  // True when this target has flush-to-zero modes the guard can set.
  static constexpr bool supported() noexcept { return kFlushBits != 0; }

  // True when the calling thread currently flushes subnormal results to zero.
  static bool flushing() noexcept { return supported() && (read_state() & kFlushBits) == kFlushBits; }

 private:
#if defined(TORVEX_DENORMALS_X86)
  using State = unsigned int;
  // FTZ (bit 15) and DAZ (bit 6) of MXCSR.
  static constexpr State kFlushBits = _MM_FLUSH_ZERO_MASK | _MM_DENORMALS_ZERO_MASK;
  static State read_state() noexcept { return _mm_getcsr(); }
  static void write_state(State state) noexcept { _mm_setcsr(state); }
#elif defined(TORVEX_DENORMALS_AARCH64)
  using State = std::uint64_t;
  // FZ (bit 24) of FPCR: subnormal inputs and results both become zero.
  static constexpr State kFlushBits = State{1} << 24;
  static State read_state() noexcept {
    State state;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(state));
    return state;
  }
  static void write_state(State state) noexcept { __asm__ __volatile__("msr fpcr, %0" : : "r"(state)); }
#else
  using State = unsigned int;
  static constexpr State kFlushBits = 0;
  static State read_state() noexcept { return 0; }
  static void write_state(State) noexcept {}
#endif

  State saved_;
  // False when the thread already flushed: then nothing is written at all.
  bool changed_;
};

}  // namespace torvex::foundation

#undef TORVEX_DENORMALS_X86
#undef TORVEX_DENORMALS_AARCH64
