// Site keys of any bytes: both forms agree, and a key is never longer than its URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app_plot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  std::string buffer = "left over from an earlier key";
  const std::string_view in_place = url_simplification(url, buffer);
  const std::string owned = url_simplification(url);
  if (in_place != owned) std::abort();
  if (owned.size() > url.size()) std::abort();
  return 0;
}
