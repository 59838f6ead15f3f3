#include "base/sqlite_page_region.h"

#include <sqlite3.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/huge_pages.h"

namespace base {
namespace {

// The size of one page cache line of a file of 4 KiB pages once SQLite's
// allocator is ours; 0 otherwise.
std::size_t line_size = 0;
thread_local Sqlite_page_region* current_region = nullptr;

// Heap blocks carry their size in eight bytes ahead of them, as SQLite's
// allocator must tell the size of any block it handed out; the top bit marks
// a block counted against the region of its thread.
constexpr std::uint64_t counted_bit = std::uint64_t{1} << 63;

std::uint64_t* header_of(void* p) { return static_cast<std::uint64_t*>(p) - 1; }
std::size_t block_size(void* p) { return static_cast<std::size_t>(*header_of(p) & ~counted_bit); }

// A heap block of `size` bytes, or null past the region's bound. `old`, when
// not null, is a block to grow or shrink in place of a new one.
void* heap_block(void* old, std::size_t size) {
  Sqlite_page_region* region = current_region;
  const bool old_counted = old && (*header_of(old) & counted_bit);
  const std::size_t old_size = old_counted ? block_size(old) : 0;
  if (region && !region->count_heap(size, old_size)) return nullptr;
  auto* block = static_cast<std::uint64_t*>(std::realloc(old ? header_of(old) : nullptr, size + 8));
  if (!block) {
    if (region) region->count_heap(old_size, size);
    return nullptr;
  }
  *block = static_cast<std::uint64_t>(size) | (region ? counted_bit : 0);
  return block + 1;
}

int line_aware_size(void* p) {
  Sqlite_page_region* region = current_region;
  if (region && region->holds(p)) return static_cast<int>(line_size);
  return static_cast<int>(block_size(p));
}

void* line_aware_malloc(int size) {
  Sqlite_page_region* region = current_region;
  if (region && static_cast<std::size_t>(size) == line_size) {
    if (void* line = region->take()) return line;
  }
  return heap_block(nullptr, static_cast<std::size_t>(size));
}

void line_aware_free(void* p) {
  Sqlite_page_region* region = current_region;
  if (region && region->holds(p)) return region->give_back(p);
  if (region && (*header_of(p) & counted_bit)) region->count_heap(0, block_size(p));
  std::free(header_of(p));
}

void* line_aware_realloc(void* p, int size) {
  Sqlite_page_region* region = current_region;
  if (!(region && region->holds(p))) return heap_block(p, static_cast<std::size_t>(size));
  void* moved = line_aware_malloc(size);
  if (moved) {
    std::memcpy(moved, p, std::min(line_size, static_cast<std::size_t>(size)));
    region->give_back(p);
  }
  return moved;
}

int round_up_to_8(int size) { return (size + 7) & ~7; }
int no_init(void*) { return SQLITE_OK; }
void no_shutdown(void*) {}

// Makes the allocator above SQLite's, once, before SQLite's first use. False
// when SQLite was started before and keeps its own.
bool use_line_aware_allocator() {
  static const bool done = [] {
    int header = 0;
    if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) != SQLITE_OK) return false;
    static const sqlite3_mem_methods methods = {line_aware_malloc, line_aware_free, line_aware_realloc, line_aware_size,
                                                round_up_to_8,     no_init,         no_shutdown,        nullptr};
    if (sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) != SQLITE_OK) return false;
    line_size = 4096 + static_cast<std::size_t>(header);
    return true;
  }();
  return done;
}

}  // namespace

Sqlite_page_region::Sqlite_page_region(std::size_t cache_bytes, std::size_t heap_bytes) : heap_left_(heap_bytes) {
  if (!use_line_aware_allocator()) return;
  current_region = this;
  // Some room to spare past the cache's bound, for the lines of its headers.
  const std::size_t size = cache_bytes + (std::size_t{16} << 20);
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return;
  size_ = size;
  base_ = static_cast<char*>(base);
  advise_huge_pages(base_, size_);
}

Sqlite_page_region::~Sqlite_page_region() {
  if (current_region == this) current_region = nullptr;
  if (base_) munmap(base_, size_);
}

void* Sqlite_page_region::take() {
  if (free_) {
    void* line = free_;
    free_ = *static_cast<void**>(free_);
    return line;
  }
  if (used_ + line_size > size_) return nullptr;
  void* line = base_ + used_;
  used_ += line_size;
  return line;
}

bool Sqlite_page_region::count_heap(std::size_t taken, std::size_t given_back) {
  if (taken > heap_left_ + given_back) return false;
  heap_left_ = heap_left_ + given_back - taken;
  return true;
}

bool Sqlite_page_region::holds(const void* p) const { return p >= base_ && p < base_ + size_; }

void Sqlite_page_region::give_back(void* line) {
  *static_cast<void**>(line) = free_;
  free_ = line;
}

}  // namespace base
