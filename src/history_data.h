// Reads the visit list and the search list from a saved copy of a Chrome
// history file. Every read opens the file read-only on its own connection, runs
// one fixed statement and closes the connection on every path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The kinds of value a row field can hold.
enum class Kind : std::uint8_t { null, integer, real, text };

// One value of a result row: `integer`, `real` or the text's place in
// Rows::text, as `kind` says. Sixteen bytes, since a history of a million
// visits holds nine million cells.
struct Cell {
  Kind kind = Kind::null;
  std::uint32_t text_size = 0;
  union {
    std::int64_t integer = 0;
    double real;
    std::uint64_t text_offset;
  };
};

// The rows of one statement: the cells row-major in the order in which the
// engine delivered the rows, with the bytes of all texts together, and the
// list's order as row numbers. Sorting a million rows writes four-byte row
// numbers instead of moving 144-byte rows. Rows may share the bytes of equal
// texts.
struct Rows {
  std::size_t columns = 0;
  std::vector<Cell> cells;
  std::string text;
  // order[i] is the engine's row that comes i-th in the list; empty when the
  // list keeps the engine's order.
  std::vector<std::uint32_t> order;

  std::size_t size() const { return columns ? cells.size() / columns : 0; }
  // The i-th row of the list.
  std::span<const Cell> row(std::size_t i) const {
    const std::size_t engine_row = order.empty() ? i : order[i];
    return {cells.data() + engine_row * columns, columns};
  }
  std::string_view text_of(const Cell& cell) const { return {text.data() + cell.text_offset, cell.text_size}; }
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
// in the engine's order (`order` stays empty) and closes the connection. A
// second thread stores the rows while this one steps the statement. Throws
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

// The visit list sorted on all nine fields, or no value (the error marker).
std::optional<Rows> get_history_data(const std::filesystem::path& history_file_path);

// The search list stably sorted on its first field, or no value (the error marker).
std::optional<Rows> get_search_word(const std::filesystem::path& history_file_path);

// The error marker, the text that stands in place of a list that failed to read.
inline constexpr std::string_view error_marker = "error";
