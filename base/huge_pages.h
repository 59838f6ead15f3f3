// Huge pages for large buffers, and pages faulted in without being written.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

// Older libc headers lack the name; the kernel has had the advice since 5.14.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace base {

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

// Has the kernel fault in the pages of [begin, begin + size), both page
// aligned, as a write would, without writing: pages already there are left
// alone. False where the kernel cannot.
inline bool fault_in(std::uintptr_t begin, std::size_t size) {
  return madvise(reinterpret_cast<void*>(begin), size, MADV_POPULATE_WRITE) == 0;
}

}  // namespace base
