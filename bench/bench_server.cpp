// The application's server on a loopback port, with one more binding: the
// floor, fed by the store alone, which walks every field of every row of the
// store record once with simdjson on demand (integers summed, strings
// unescaped) and returns null. No report can answer faster than the transfer
// of the record plus this walk, so the report requests are measured against it.
//
// Usage: bench_server [PORT] [--without-floor]
//   PORT 0 (the default) takes a free port; the address goes to standard error.
//   --without-floor serves the application exactly as it is.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <simdjson.h>

#include "app.h"

namespace {

namespace ondemand = simdjson::ondemand;

struct Walk {
  std::int64_t integers = 0;
  double reals = 0;
  std::size_t string_bytes = 0;
  std::size_t nulls = 0;
};

template <typename T>
T checked(simdjson::simdjson_result<T>&& result) {
  T value;
  if (auto error = std::move(result).get(value)) throw simdjson::simdjson_error(error);
  return value;
}

void walk_field(ondemand::value value, Walk& totals) {
  switch (checked(value.type())) {
    case ondemand::json_type::number: {
      std::int64_t integer;
      if (value.get_int64().get(integer)) {
        totals.reals += checked(value.get_double());
      } else {
        totals.integers += integer;
      }
      break;
    }
    case ondemand::json_type::string:
      totals.string_bytes += checked(value.get_string()).size();
      break;
    case ondemand::json_type::null:
      totals.nulls += checked(value.is_null());
      break;
    default:
      throw simdjson::simdjson_error(simdjson::INCORRECT_TYPE);
  }
}

// The record is an object of lists of rows; a member that is no list (the
// error marker) is walked as a single field.
void walk_record(ondemand::document& record, Walk& totals) {
  for (auto member : checked(record.get_object())) {
    ondemand::value list = checked(std::move(member).value());
    if (checked(list.type()) != ondemand::json_type::array) {
      walk_field(list, totals);
      continue;
    }
    for (auto row : checked(list.get_array())) {
      for (auto field : checked(checked(std::move(row)).get_array())) walk_field(checked(std::move(field)), totals);
    }
  }
}

// Keeps the walk's results observable, so the compiler cannot drop the work.
std::atomic<std::int64_t> sink;

web::Update_result floor_update(std::span<const web::Value> inputs) {
  const web::Value& store = inputs[0];
  if (store.is_null()) return web::Outputs{"null"};
  // One parser per server thread, reused like the application's own.
  thread_local ondemand::parser parser;
  const std::string_view bytes = store.bytes();
  const simdjson::padded_string_view input(bytes.data(), bytes.size(), bytes.size() + simdjson::SIMDJSON_PADDING);
  ondemand::document document = checked(parser.iterate(input));
  Walk totals;
  walk_record(document, totals);
  sink.store(totals.integers + static_cast<std::int64_t>(totals.reals) +
                 static_cast<std::int64_t>(totals.string_bytes) + static_cast<std::int64_t>(totals.nulls),
             std::memory_order_relaxed);
  return web::Outputs{"null"};
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  bool with_floor = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--without-floor") == 0) {
      with_floor = false;
    } else {
      port = std::atoi(argv[i]);
    }
  }
  try {
    web::Application app = build_application();
    if (with_floor) {
      web::register_binding(app, {{"upload_file_success_flag", "value"}}, {{"store_memory_history_data", "data"}},
                            floor_update);
    }
    web::run_server(app, "127.0.0.1", port, false);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_server: %s\n", error.what());
    return 1;
  }
}
