// The application's server on a loopback port, with one more binding: the
// floor, fed by the store alone, which reads every field of every row of the
// store record once (the binary form as the reports read it, a JSON text with
// simdjson on demand) and returns null. No report can answer faster than the
// transfer of the record plus this walk, so the report requests are measured
// against it.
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

#include "app.h"
#include "bench/json_walk.h"
#include "store_record.h"

namespace {

// Keeps the walk's results observable, so the compiler cannot drop the work.
std::atomic<std::int64_t> sink;

std::int64_t touch(const Field& field) {
  switch (field.kind) {
    case Kind::integer: return field.integer;
    case Kind::real: return static_cast<std::int64_t>(field.real);
    case Kind::text: return static_cast<std::int64_t>(field.text_size);
    case Kind::null: return 1;
  }
  return 0;
}

std::int64_t walk_binary_record(std::string_view bytes) {
  const Store_record record = read_store_binary(bytes);
  const Visit_list& visits = record.history_data;
  std::int64_t sum = 0;
  for (std::size_t run = 0; run < visits.run_count; ++run) {
    sum += touch(visits.id[run]) + touch(visits.url[run]) + touch(visits.title[run]) +
           touch(visits.last_visit_time[run]) + touch(visits.visit_count[run]);
  }
  for (std::size_t row = 0; row < visits.size(); ++row) {
    sum += touch(visits.visit_time[row]) + touch(visits.from_visit[row]) + touch(visits.transition[row]) +
           touch(visits.visit_duration[row]);
  }
  if (const auto& searches = record.search_word) {
    for (std::size_t row = 0; row < searches->size(); ++row) {
      sum += touch(searches->url_id[row]) + touch(searches->term[row]) + touch(searches->url[row]) +
             touch(searches->last_visit_time[row]);
    }
  }
  return sum;
}

web::Update_result floor_update(std::span<const web::Value> inputs) {
  const web::Value& store = inputs[0];
  if (store.is_null()) return web::Outputs{"null"};
  if (store.form() == web::Value::Form::binary) {
    sink.store(walk_binary_record(store.bytes()), std::memory_order_relaxed);
  } else {
    // One parser per server thread, reused.
    thread_local simdjson::ondemand::parser parser;
    sink.store(bench::walk_json_record(parser, store.bytes()), std::memory_order_relaxed);
  }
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
