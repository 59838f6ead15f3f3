// Reads any bytes as the binary form of a store record, as the page sends it
// back. Every input gives a record or Bad_store_record, reading only inside
// the bytes; its JSON form reads back to the same JSON form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <simdjson.h>

#include "store_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so that the sanitizer sees any read past them.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    const Store_record record = read_store_binary(bytes);
    std::string json = write_store_json(record);
    json.reserve(json.size() + simdjson::SIMDJSON_PADDING);
    const auto again = read_store_json(simdjson::padded_string_view(json));
    if (!again || write_store_json(*again) != json) std::abort();
  } catch (const Bad_store_record&) {
  }
  return 0;
}
