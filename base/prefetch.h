// Loading memory into the cache ahead of its use.
#pragma once

#include <cstddef>

namespace base {

// Starts loading the cache lines of [data, data + size) and returns at once.
// A walk that jumps across memory (rows taken in a sorted order) calls it a
// few items ahead, so that the loads overlap instead of waiting one after
// another. Only a hint: it reads and changes nothing.
inline void prefetch(const void* data, std::size_t size) {
  constexpr std::size_t cache_line = 64;
  const auto* bytes = static_cast<const char*>(data);
  for (std::size_t at = 0; at < size; at += cache_line) __builtin_prefetch(bytes + at);
}

}  // namespace base
