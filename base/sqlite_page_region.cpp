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
// allocator must tell the size of any block it handed out.
void* heap_malloc(int size) {
  auto* block = static_cast<std::uint64_t*>(std::malloc(static_cast<std::size_t>(size) + 8));
  if (!block) return nullptr;
  *block = static_cast<std::uint64_t>(size);
  return block + 1;
}

int line_aware_size(void* p) {
  Sqlite_page_region* region = current_region;
  if (region && region->holds(p)) return static_cast<int>(line_size);
  return static_cast<int>(static_cast<std::uint64_t*>(p)[-1]);
}

void* line_aware_malloc(int size) {
  Sqlite_page_region* region = current_region;
  if (region && static_cast<std::size_t>(size) == line_size) {
    if (void* line = region->take()) return line;
  }
  return heap_malloc(size);
}

void line_aware_free(void* p) {
  Sqlite_page_region* region = current_region;
  if (region && region->holds(p)) return region->give_back(p);
  std::free(static_cast<std::uint64_t*>(p) - 1);
}

void* line_aware_realloc(void* p, int size) {
  Sqlite_page_region* region = current_region;
  if (!(region && region->holds(p))) {
    auto* block = static_cast<std::uint64_t*>(
        std::realloc(static_cast<std::uint64_t*>(p) - 1, static_cast<std::size_t>(size) + 8));
    if (!block) return nullptr;
    *block = static_cast<std::uint64_t>(size);
    return block + 1;
  }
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

Sqlite_page_region::Sqlite_page_region(std::size_t cache_bytes) {
  if (!use_line_aware_allocator()) return;
  // Some room to spare past the cache's bound, for the lines of its headers.
  const std::size_t size = cache_bytes + (std::size_t{16} << 20);
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return;
  size_ = size;
  base_ = static_cast<char*>(base);
  advise_huge_pages(base_, size_);
  current_region = this;
}

Sqlite_page_region::~Sqlite_page_region() {
  if (!base_) return;
  current_region = nullptr;
  munmap(base_, size_);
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

bool Sqlite_page_region::holds(const void* p) const { return p >= base_ && p < base_ + size_; }

void Sqlite_page_region::give_back(void* line) {
  *static_cast<void**>(line) = free_;
  free_ = line;
}

}  // namespace base
