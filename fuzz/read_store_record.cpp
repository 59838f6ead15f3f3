// Reads any bytes as a store value sent as JSON. Every input gives a record,
// no record, or Bad_store_record; the texts of the record read before stay
// readable while the next one is read, and a record written out as JSON reads
// back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <simdjson.h>

#include "store_record.h"

namespace {

std::optional<Store_record> previous;

std::size_t touch(const Store_record& record) {
  std::size_t sum = 0;
  for (char c : write_store_json(record)) sum += static_cast<unsigned char>(c);
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string json(reinterpret_cast<const char*>(data), size);
  json.reserve(size + simdjson::SIMDJSON_PADDING);
  std::optional<Store_record> record;
  try {
    record = read_store_json(simdjson::padded_string_view(json));
  } catch (const Bad_store_record&) {
  }
  volatile std::size_t sink = previous ? touch(*previous) : 0;
  (void)sink;
  // The input's bytes go away; the record must not point into them.
  std::memset(json.data(), 'x', json.size());
  if (record) {
    std::string written = write_store_json(*record);
    written.reserve(written.size() + simdjson::SIMDJSON_PADDING);
    if (write_store_json(*read_store_json(simdjson::padded_string_view(written))) != written) std::abort();
  }
  previous = std::move(record);
  return 0;
}
