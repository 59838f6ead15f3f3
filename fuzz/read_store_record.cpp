// Reads any bytes as the store value the page sends. Every input gives a
// record, no record, or Bad_store_record; the texts of the record read before
// stay readable while the next one is read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <simdjson.h>

#include "store_record.h"

namespace {

std::optional<Store_record> previous;

std::size_t touch(const Field& field) {
  std::size_t sum = 0;
  for (char c : field.text()) sum += static_cast<unsigned char>(c);
  return sum;
}

std::size_t touch(const Store_record& record) {
  std::size_t sum = 0;
  for (const Visit_row& row : record.history_data) sum += touch(row.url) + touch(row.title);
  if (record.search_word) {
    for (const Search_row& row : *record.search_word) sum += touch(row.term) + touch(row.url);
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string json(reinterpret_cast<const char*>(data), size);
  json.reserve(size + simdjson::SIMDJSON_PADDING);
  std::optional<Store_record> record;
  try {
    record = read_store_record(json);
  } catch (const Bad_store_record&) {
  }
  volatile std::size_t sink = previous ? touch(*previous) : 0;
  (void)sink;
  // The input's bytes go away; the record must not point into them.
  std::memset(json.data(), 'x', json.size());
  if (record) sink = touch(*record);
  previous = std::move(record);
  return 0;
}
