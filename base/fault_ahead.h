// A second thread that faults in the pages of a large buffer ahead of the
// thread that fills it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "base/huge_pages.h"

namespace base {

// Faults in the pages of a large buffer on a second thread, a stretch ahead of
// the thread that fills it. A fresh page costs a fault that zeroes it, about
// 2 ms a megabyte where the memory comes back from the host of our virtual
// machines; the filling thread then finds its pages ready. The helper only
// calls fault_in, which leaves pages already written alone; on a kernel
// without it, nothing happens. The helper thread ends with the object.
class Fault_ahead {
 public:
  // Buffers below a few megabytes are left to the filling thread.
  Fault_ahead(const char* data, std::size_t size)
      : begin_((reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1)),
        end_(std::max(begin_, (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1))),
        data_(reinterpret_cast<std::uintptr_t>(data)),
        filled_(data_) {
    if (end_ - begin_ >= stretch) helper_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }

  // The filling thread has written the first `bytes` bytes.
  void filled(std::size_t bytes) { filled_.store(data_ + bytes, std::memory_order_relaxed); }

 private:
  static constexpr std::uintptr_t page = 4096;
  static constexpr std::uintptr_t stretch = std::uintptr_t{32} << 20;

  void run(std::stop_token stop) {
    std::uintptr_t populated = begin_;
    while (populated < end_ && !stop.stop_requested()) {
      const std::uintptr_t target = std::min(end_, filled_.load(std::memory_order_relaxed) + stretch);
      if (populated >= target) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const std::uintptr_t next = std::min(target, populated + (std::uintptr_t{2} << 20));
      if (!fault_in(populated, next - populated)) return;
      populated = next;
    }
  }

  std::uintptr_t begin_, end_, data_;
  std::atomic<std::uintptr_t> filled_;  // the end of what the filling thread wrote
  std::jthread helper_;
};

}  // namespace base
