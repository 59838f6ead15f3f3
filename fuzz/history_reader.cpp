// Reads both lists from any bytes saved as a file, as an upload's saved copy:
// each list is read or gives the error marker, and a visit list has nine
// fields per row, a search list four.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "history_data.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path file = fs::temp_directory_path() / ("fuzz_history_reader_" + std::to_string(::getpid()));
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const std::optional<Rows> visits = get_history_data(file);
  const std::optional<Rows> searches = get_search_word(file);
  if (visits && visits->size() && visits->columns != 9) std::abort();
  if (searches && searches->size() && searches->columns != 4) std::abort();
  fs::remove(file);
  return 0;
}
