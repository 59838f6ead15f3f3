// SQLite's page cache pages from a region of huge pages of one read's own.
//
// A read of a million visits holds some 12,000 pages of its file in SQLite's
// page cache. Each page cache line (a 4 KiB page and its headers, the one
// allocation of exactly that size) taken fresh from the heap costs a page
// fault of about 10 us on the thread that steps the statement: some 40% of the
// faults of reading an upload. Measured at a million visits, taking them from
// a region advised for huge pages cuts the visit list from 2.56 to 1.93 s and
// the search list from 0.17 to 0.07 s.
//
// The region also bounds the rest of SQLite's memory on its thread, so that a
// statement that builds large temporary tables fails instead of taking the
// server's memory.
#pragma once

#include <cstddef>

namespace base {

// While it lives, SQLite calls on this thread take their page cache lines from
// a region of this object's own, and at most `heap_bytes` of other memory
// (lines past the region's end included): an allocation past that fails, and
// with it the statement that asked. Its destructor unmaps the region, so no
// page of a file outlives it: create it before the connection and let it
// outlive the connection's close. One at a time per thread; a connection must
// be opened, used and closed on the thread that holds the region.
//
// The first one makes SQLite's allocator ours, which SQLite allows only before
// its first use: when SQLite was started before (by other code in the
// process), it keeps its own allocator, the region stays empty and nothing
// is bounded.
class Sqlite_page_region {
 public:
  // Room for `cache_bytes` of pages, the bound of the connection's page cache.
  Sqlite_page_region(std::size_t cache_bytes, std::size_t heap_bytes);
  ~Sqlite_page_region();
  Sqlite_page_region(const Sqlite_page_region&) = delete;
  Sqlite_page_region& operator=(const Sqlite_page_region&) = delete;

  // For the allocator: a free line, or null when the region is full.
  void* take();
  bool holds(const void* p) const;
  void give_back(void* line);
  // Counts `taken` bytes of heap in and `given_back` out; false, counting
  // nothing, when that passes the bound.
  bool count_heap(std::size_t taken, std::size_t given_back);

 private:
  std::size_t size_ = 0;
  char* base_ = nullptr;
  std::size_t used_ = 0;
  void* free_ = nullptr;
  std::size_t heap_left_;
};

}  // namespace base
