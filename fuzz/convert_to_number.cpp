// Count parsing on any bytes, as a JSON number's source text or as a text.
// An ASCII integer spelling counts the same either way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app_plot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const Count as_number = convert_to_number({Count_box_value::Kind::number, raw});
  const Count as_text = convert_to_number({Count_box_value::Kind::text, raw});
  convert_to_number({Count_box_value::Kind::none, raw});

  std::string_view digits = raw;
  if (digits.starts_with('-')) digits.remove_prefix(1);
  const bool ascii_integer = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (ascii_integer && as_number != as_text) std::abort();
  if (!ascii_integer && as_number != 0) std::abort();
  return 0;
}
