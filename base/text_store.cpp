/*
 * Takes a fresh block when the current one lacks room; older blocks stay in blocks_, so earlier
 * texts never move, and the old block's unused tail stays unused.
 */
#include "base/text_store.h"

#include <algorithm>

#include "base/huge_pages.h"

namespace base {

void Text_store::reserve(std::size_t bytes) {
  if (static_cast<std::size_t>(end_ - free_) >= bytes) return;
  constexpr std::size_t min_block = std::size_t{64} << 10;
  // After a 64 KiB block, 10 bytes take 128 KiB, but 1 MiB takes 1 MiB.
  const std::size_t size = std::max({bytes, 2 * last_block_size_, min_block});
  // Left uninitialized: every byte handed out is written first.
  std::unique_ptr<char[]> block(new char[size]);
  advise_huge_pages(block.get(), size);
  char* const begin = block.get();
  blocks_.push_back(std::move(block));
  free_ = begin;
  end_ = begin + size;
  last_block_size_ = size;
}

}  // namespace base
