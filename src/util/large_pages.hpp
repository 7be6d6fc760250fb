#pragma once
// Large pages for a large text about to be written.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace ostrafel::util {

// Asks for large pages for the whole 2 MiB pages inside `bytes` from `data`,
// where the system offers them on request. A fresh page costs a fault when
// it is first written, and a text of many megabytes would otherwise take
// thousands of them. Call it before the memory is written; it changes nothing
// of what the memory holds.
inline void advise_large_pages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace ostrafel::util
