#include "audio_engine/channel.h"

namespace torvex::audio_engine::detail {

void link_channel_support() noexcept {}

}  // namespace torvex::audio_engine::detail

#if defined(__SANITIZE_THREAD__)
// Boost.Lockfree's fixed-size free list (under the channels and the render
// log) reads a node's next index while another thread may be rewriting it;
// the read is thrown away when its tagged compare-and-swap fails, so the
// algorithm is correct, but ThreadSanitizer reports it. Only that free list
// is exempted: the slots the channels hand between threads stay checked.
extern "C" const char* __tsan_default_suppressions() { return "race:boost::lockfree::detail::fixed_size_freelist\n"; }
#endif
