// Reads the visit list and the search list from a saved copy of a Chrome
// history file. Every read opens the file read-only on connections of its own,
// runs fixed statements and closes the connections on every path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_store.h"

// The kinds of value a row field can hold.
enum class Kind : std::uint8_t { null, integer, real, text };

// One value of a row: `integer`, `real` or `text()`, as `kind` says. The
// reader's rows, the store record and the reports all hold values as fields.
// A text points at bytes kept elsewhere: in the texts of the rows that hold
// the field, or in the bytes of a store record. Sixteen bytes, since a history
// of a million visits holds nine million fields.
struct Field {
  Kind kind = Kind::null;
  std::uint32_t text_size = 0;
  union {
    std::int64_t integer = 0;
    double real;
    const char* text_data;
  };

  static Field of_integer(std::int64_t value) { return {.kind = Kind::integer, .integer = value}; }
  static Field of_real(double value) { return {.kind = Kind::real, .real = value}; }
  // Texts longer than 4 GiB cannot be kept.
  static Field of_text(std::string_view text) {
    return {.kind = Kind::text, .text_size = static_cast<std::uint32_t>(text.size()), .text_data = text.data()};
  }
  std::string_view text() const { return {text_data, text_size}; }
};
static_assert(sizeof(Field) == 16);

// The rows of one statement: the fields row-major in the order in which the
// engine delivered the rows, the texts that they point at, and the list's
// order as row numbers. Sorting a million rows writes four-byte row numbers
// instead of moving 144-byte rows. Rows may share the bytes of equal texts.
struct Rows {
  std::size_t columns = 0;
  std::vector<Field> cells;
  // Shared by copies of the rows, whose fields point at the same texts.
  std::shared_ptr<base::Text_store> texts = std::make_shared<base::Text_store>();
  // order[i] is the engine's row that comes i-th in the list; empty when the
  // list keeps the engine's order.
  std::vector<std::uint32_t> order;

  std::size_t size() const { return columns ? cells.size() / columns : 0; }
  // The i-th row of the list.
  std::span<const Field> row(std::size_t i) const {
    const std::size_t engine_row = order.empty() ? i : order[i];
    return {cells.data() + engine_row * columns, columns};
  }
};

// A failure of the SQL engine, or a value that a row cannot carry (a blob, a
// text that is not UTF-8), or the read running past its bound.
struct Sqlite_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The work a read may do grows with its file, so that a small file cannot buy
// a long read: at most this many virtual machine steps a byte of the file,
// and never fewer than the floor. The visit list takes about 13 steps a visit:
// 0.13 a byte of a generated history, below 0.01 in real ones; the search
// list less. The floor covers the fixed cost of a tiny file (a few thousand
// steps) a thousand times over, and takes well under a second.
inline constexpr std::uint64_t max_vm_steps_per_byte = 2;
inline constexpr std::uint64_t min_max_vm_steps = 4'000'000;

// The most virtual machine steps that one read of a file of `file_size` bytes may take.
std::uint64_t max_vm_steps_for(std::uintmax_t file_size);

// Opens `history_db` read-only, runs `query` (one statement), fetches every row
// in the engine's order (`order` stays empty) and closes the connection. Throws
// Sqlite_error, also when the statement takes more than `max_vm_steps` steps
// (by default max_vm_steps_for the file's size); catches nothing.
Rows query_sqlite_db(const std::filesystem::path& history_db, std::string_view query,
                     std::optional<std::uint64_t> max_vm_steps = std::nullopt);

// The two fixed statements: the visit list's nine fields, and the search
// list's four.
inline constexpr std::string_view visit_statement =
    "SELECT urls.id, urls.url, urls.title, urls.last_visit_time, urls.visit_count, visits.visit_time, "
    "visits.from_visit, visits.transition, visits.visit_duration FROM urls, visits WHERE urls.id = visits.url;";
inline constexpr std::string_view search_statement =
    "SELECT keyword_search_terms.url_id, keyword_search_terms.term, urls.url, urls.last_visit_time from "
    "keyword_search_terms LEFT JOIN urls on keyword_search_terms.url_id=urls.id;";

// The rows of visit_statement sorted on all nine fields, or no value (the
// error marker). Where both tables are plain tables keyed by integers, the
// rows come from one scan of each, joined in memory: the same rows, without a
// search of the urls table per visit.
std::optional<Rows> get_history_data(const std::filesystem::path& history_file_path);

// The search list stably sorted on its first field, or no value (the error marker).
std::optional<Rows> get_search_word(const std::filesystem::path& history_file_path);

// The error marker, the text that stands in place of a list that failed to read.
inline constexpr std::string_view error_marker = "error";
