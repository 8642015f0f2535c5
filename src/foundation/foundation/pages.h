#pragma once

// Page hints for large buffers that are written once, front to back, right
// after they are reserved (decoded tracks, analysis samples).

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace torvex::foundation {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes)
// with huge pages when they are first touched. A fresh mapping faults on
// every 4 KiB page at its first write, and on virtual machines such a fault
// costs microseconds: 40 MB of small pages took about 30 ms to touch here,
// on huge pages 4 ms. Call it before anything writes the buffer. A hint:
// where the kernel has no huge pages to give, or keeps them off, the buffer
// simply stays on small pages.
inline void advise_huge_pages(const void* data, std::size_t bytes) noexcept {
  // Only whole huge pages inside the block can be backed by them.
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (data == nullptr || last <= first) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace torvex::foundation
