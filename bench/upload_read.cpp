// Times the reading half of an upload on one History file: the visit list, the
// search list and the store record written from them (its binary form, as the
// page keeps it), as the upload binding runs them. Prints one JSON object, on the last line of standard output, with
// the times in seconds and the peak resident memory of the process up to the
// end of the record. (The whole upload step writes its own log line first.)
//
// Usage: bench_upload_read HISTORY [--store-out FILE] [--breakdown]
//        bench_upload_read --print-visit-statement
//   --store-out FILE  also writes the store record to FILE
//   --breakdown       afterwards times, apart: the bare fetch of the visit
//                     statement, the decoding of the record, a bare simdjson
//                     pass over its JSON form, and the whole upload step (the
//                     file's bytes, as the page sends them, saved under a
//                     temporary folder, read, and written out)
//   --print-visit-statement  prints the reader's visit statement and exits, for
//                     a reference run of the same statement
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/json_walk.h"
#include "history_data.h"
#include "store_record.h"
#include "upload_intake.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs the upload step once in a fresh temporary working folder, removed after.
double time_upload_history(const char* history) {
  std::ifstream in(history, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bench-upload-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const Clock::time_point start = Clock::now();
  const std::optional<std::string> record = upload_history_file(bytes, folder);
  const double seconds = seconds_since(start);
  std::filesystem::remove_all(folder);
  if (!record) throw std::runtime_error("the upload step could not read the visit list");
  return seconds;
}

// The median of five walks of the record's JSON text with simdjson, its parser
// grown by one walk before.
double time_simdjson_pass(std::string json) {
  json.reserve(json.size() + simdjson::SIMDJSON_PADDING);
  simdjson::ondemand::parser parser;
  std::int64_t sum = bench::walk_json_record(parser, json);
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    const Clock::time_point start = Clock::now();
    sum += bench::walk_json_record(parser, json);
    times.push_back(seconds_since(start));
  }
  volatile std::int64_t sink = sum;
  (void)sink;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--print-visit-statement") == 0) {
    std::printf("%.*s\n", static_cast<int>(visit_statement.size()), visit_statement.data());
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s HISTORY [--store-out FILE] [--breakdown] | --print-visit-statement\n", argv[0]);
    return 2;
  }
  const char* history = argv[1];
  const char* store_out = nullptr;
  bool breakdown = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--store-out") == 0 && i + 1 < argc) {
      store_out = argv[++i];
    } else if (std::strcmp(argv[i], "--breakdown") == 0) {
      breakdown = true;
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }

  try {
    const Clock::time_point start = Clock::now();
    const std::optional<Rows> history_data = get_history_data(history);
    const double history_data_s = seconds_since(start);
    const Clock::time_point search_start = Clock::now();
    const std::optional<Rows> search_word = get_search_word(history);
    const double search_word_s = seconds_since(search_start);
    if (!history_data) {
      std::fprintf(stderr, "the visit list of %s cannot be read\n", history);
      return 1;
    }
    const Clock::time_point write_start = Clock::now();
    const std::string record = write_store_binary(*history_data, search_word);
    const double write_store_s = seconds_since(write_start);
    const double total_s = seconds_since(start);
    const long peak_kib = peak_rss_kib();

    std::string extra;
    if (breakdown) {
      const Clock::time_point fetch_start = Clock::now();
      const Rows fetched = query_sqlite_db(history, visit_statement);
      extra += ",\"visit_fetch_s\":" + std::to_string(seconds_since(fetch_start));
      const Clock::time_point decode_start = Clock::now();
      const Store_record decoded = read_store_binary(record);
      extra += ",\"store_decode_s\":" + std::to_string(seconds_since(decode_start));
      extra += ",\"simdjson_pass_s\":" + std::to_string(time_simdjson_pass(write_store_json(decoded)));
      extra += ",\"upload_history_s\":" + std::to_string(time_upload_history(history));
      if (fetched.size() != history_data->size() || decoded.history_data.size() != fetched.size()) {
        std::fprintf(stderr, "the fetch or the decoded record disagrees with the visit list\n");
        return 1;
      }
    }
    if (store_out) {
      std::ofstream out(store_out, std::ios::binary);
      out.write(record.data(), static_cast<std::streamsize>(record.size()));
      if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", store_out);
        return 1;
      }
    }
    std::printf(
        "{\"history_data_s\":%.6f,\"search_word_s\":%.6f,\"write_store_s\":%.6f,\"total_s\":%.6f,"
        "\"visit_rows\":%zu,\"search_rows\":%zu,\"store_bytes\":%zu,\"peak_rss_kib\":%ld%s}\n",
        history_data_s, search_word_s, write_store_s, total_s, history_data->size(),
        search_word ? search_word->size() : 0, record.size(), peak_kib, extra.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_upload_read: %s\n", error.what());
    return 1;
  }
}
