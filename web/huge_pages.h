// Huge pages for large buffers.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace web {

// Asks the kernel to back a large buffer with 2 MiB pages. The first touch of
// a fresh 4 KiB page costs about 10 us on our machines, which dominates
// filling a buffer of hundreds of megabytes; with huge pages it nearly
// vanishes. Buffers below a few megabytes are left alone. Only advice: a
// refusal changes nothing.
inline void advise_huge_pages(const void* data, std::size_t size) {
  constexpr std::uintptr_t page = 4096;
  if (size < (std::size_t{4} << 20)) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace web
