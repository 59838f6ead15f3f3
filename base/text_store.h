// Texts kept at fixed addresses, so that values may point at them.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace base {

// Holds copies of texts in blocks that never move: unlike a growing string,
// a text once added stays where it is for the store's life, and adding never
// copies what is there. A block is as large as the one before it, twice over,
// or as the text that needs it.
class Text_store {
 public:
  // Makes room for `bytes` more bytes in one block, which the texts added next
  // fill before another block is taken. Throws std::bad_alloc.
  void reserve(std::size_t bytes);

  // Copies `text` into the store and returns the copy. An empty text's
  // copy, too, points at readable memory (for memcpy and the like).
  std::string_view add(std::string_view text) {
    if (text.empty()) return {"", 0};
    if (static_cast<std::size_t>(end_ - free_) < text.size()) reserve(text.size());
    char* copy = free_;
    std::memcpy(copy, text.data(), text.size());
    free_ += text.size();
    size_ += text.size();
    return {copy, text.size()};
  }

  // The bytes of all texts added.
  std::size_t size() const { return size_; }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t last_block_size_ = 0;
  char* free_ = nullptr;
  char* end_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace base
