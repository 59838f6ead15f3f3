#include "history_data.h"

#include <simdjson.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/fault_ahead.h"
#include "base/huge_pages.h"
#include "base/prefetch.h"
#include "base/sqlite_page_region.h"

namespace {

using base::advise_huge_pages;

// The longest text or blob the engine may build. Chrome keeps URLs below 2 MiB.
constexpr int max_value_length = 32 << 20;

// The progress handler runs once per this many virtual machine steps.
constexpr int steps_per_check = 1000;

struct Connection_closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct Statement_finalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Connection = std::unique_ptr<sqlite3, Connection_closer>;
using Statement = std::unique_ptr<sqlite3_stmt, Statement_finalizer>;

[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  throw Sqlite_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// "file:" URI for the path, with every byte that a URI would read as syntax
// (or that is not plain ASCII) percent-encoded. An absolute path gets an empty
// authority so that a path starting with "//" is not taken for a host.
std::string file_uri(const std::filesystem::path& path) {
  const std::string& native = path.native();
  std::string uri = path.is_absolute() ? "file://" : "file:";
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : native) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

// The bound of a read's page cache (PRAGMA cache_size below, in KiB).
constexpr std::size_t page_cache_bytes = std::size_t{262144} << 10;
// The bound of the rest of the engine's memory for one read: its statement,
// the values it builds (each at most max_value_length) and the temporary
// tables and indexes that a hostile schema may make it build, which stay in
// memory (PRAGMA temp_store below) and never reach the disk.
constexpr std::size_t other_memory_bytes = std::size_t{128} << 20;

// Opens the file read-only as an immutable database (no locks, no journal,
// no side files) with the engine's defences against hostile files turned on.
Connection open_read_only(const std::filesystem::path& path) {
  const std::string uri = file_uri(path) + "?immutable=1";
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection db(raw);
  if (!db) throw Sqlite_error("out of memory opening the database");
  if (rc != SQLITE_OK) fail(db.get(), "open");

  const auto config = [&](int option, int value) {
    if (sqlite3_db_config(db.get(), option, value, nullptr) != SQLITE_OK) fail(db.get(), "configure");
  };
  config(SQLITE_DBCONFIG_DEFENSIVE, 1);
  config(SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0);
  config(SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0);
  sqlite3_limit(db.get(), SQLITE_LIMIT_LENGTH, max_value_length);

  // The visit statement looks up one page per visit; a page cache that holds
  // the urls table halves the time of the read. Its bound is page_cache_bytes.
  if (sqlite3_exec(db.get(),
                   "PRAGMA cell_size_check=ON; PRAGMA mmap_size=0; PRAGMA query_only=ON; PRAGMA temp_store=MEMORY; "
                   "PRAGMA cache_size=-262144;",
                   nullptr, nullptr, nullptr) != SQLITE_OK)
    fail(db.get(), "configure");
  return db;
}

// Counts progress-handler calls and interrupts the statement past its bound.
struct Step_budget {
  std::uint64_t checks_left;
  std::chrono::steady_clock::time_point deadline;
  bool exhausted = false;
};

// A read may also take no longer than this: a step can copy a text of many
// megabytes, so counting steps alone does not bound the time a hostile view
// takes. A real history of ten million visits reads in well under a minute.
constexpr std::chrono::seconds max_read_time{60};

int spend_steps(void* context) {
  auto& budget = *static_cast<Step_budget*>(context);
  if (budget.checks_left == 0 || std::chrono::steady_clock::now() > budget.deadline) {
    budget.exhausted = true;
    return 1;
  }
  --budget.checks_left;
  return 0;
}

Statement prepare_one(sqlite3* db, std::string_view query) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (query.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw Sqlite_error("statement too long");
  const int rc = sqlite3_prepare_v3(db, query.data(), static_cast<int>(query.size()), 0, &raw, &tail);
  Statement stmt(raw);
  if (rc != SQLITE_OK) fail(db, "prepare");
  if (!stmt) throw Sqlite_error("no statement in the query");
  const std::string_view rest(tail, query.data() + query.size() - tail);
  if (rest.find_first_not_of(" \t\n\r\f\v") != std::string_view::npos)
    throw Sqlite_error("more than one statement in the query");
  return stmt;
}

// A connection of one read, on the thread that makes it, with its own page
// cache region and its bound of steps.
class Read_connection {
 public:
  Read_connection(const std::filesystem::path& path, std::uint64_t max_vm_steps)
      : db_(open_read_only(path)),
        budget_{max_vm_steps / steps_per_check, std::chrono::steady_clock::now() + max_read_time} {
    sqlite3_progress_handler(db_.get(), steps_per_check, spend_steps, &budget_);
  }

  sqlite3* get() const { return db_.get(); }

  // Throws unless `rc`, the last result of stepping a statement, says that it
  // ran to its end within the bound.
  void check_done(int rc) const {
    if (budget_.exhausted) throw Sqlite_error("the read ran past its bound of steps");
    if (rc != SQLITE_DONE) fail(db_.get(), "step");
  }

 private:
  // Outlives the connection, which frees its pages at close.
  base::Sqlite_page_region page_region_{page_cache_bytes, other_memory_bytes};
  Connection db_;
  Step_budget budget_;
};

// Fetching -------------------------------------------------------------------

// The cell for a column of the statement's current row. A text byte for byte
// equal to the text of `earlier` (the cell in this column of an earlier row)
// shares its bytes, which were checked when they were stored.
// sqlite3_column_value and the sqlite3_value_* readers cost one call into the
// connection per value instead of two or three; the value is only ever read
// on this thread, which is all that its being unprotected asks.
Field read_cell(sqlite3_stmt* stmt, int column, base::Text_store& texts, const Field* earlier) {
  sqlite3_value* value = sqlite3_column_value(stmt, column);
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL: return {};
    case SQLITE_INTEGER: return Field::of_integer(sqlite3_value_int64(value));
    case SQLITE_FLOAT: return Field::of_real(sqlite3_value_double(value));
    case SQLITE_TEXT: {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
      if (!bytes) throw Sqlite_error("out of memory reading a text");
      const std::string_view text(bytes, static_cast<std::size_t>(sqlite3_value_bytes(value)));
      if (earlier && earlier->kind == Kind::text && earlier->text() == text) return *earlier;
      if (!simdjson::validate_utf8(text.data(), text.size())) throw Sqlite_error("a text is not valid UTF-8");
      return Field::of_text(texts.add(text));
    }
    default: throw Sqlite_error("a blob value cannot be carried as text");
  }
}

// Grows the cells ahead of their own doubling so that every new buffer is
// backed by huge pages.
void make_room(std::vector<Field>& buffer, std::size_t more) {
  if (buffer.size() + more <= buffer.capacity()) return;
  buffer.reserve(std::max({buffer.capacity() * 2, buffer.size() + more, std::size_t{4096}}));
  advise_huge_pages(buffer.data(), buffer.capacity() * sizeof(*buffer.data()));
}

// A Chrome history file takes about a hundred bytes per visit; a statement
// giving more than one row per this many bytes of the file is rare.
constexpr std::uintmax_t file_bytes_per_likely_row = 32;

// What a read may store, from the size of its file. Every row of either
// statement stands for a row of the file, which takes more than eight bytes
// there, and every text stored once (repeated page texts are shared) is in the
// file too; a read that goes past these bounds is made by a hostile schema
// (views, functions) and fails before it can take the server's memory.
struct Read_limits {
  std::uintmax_t rows;
  std::uintmax_t text_bytes;
  // Texts read out of the engine, shared or not: a join repeats a page's
  // texts in each of its visits, a few hundred bytes a visit in a real
  // history, while a view can make the engine build texts without end.
  std::uintmax_t read_text_bytes;
};

// The size of the file at `path`, or 0 when it cannot be told.
std::uintmax_t size_of(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

Read_limits limits_for_file(std::uintmax_t file_size) {
  return {file_size / 8 + 65536, 2 * file_size + (16 << 20), 16 * file_size + (256 << 20)};
}

// Reserves the cells for the rows that a file of this size is likely to
// give, so that they seldom grow: every growth copies what was read and
// touches fresh pages. Pages never written cost address space only. The
// reservation is a hint; when the system refuses it, the cells grow as they go.
void reserve_cells(Rows& rows, std::uintmax_t file_size) {
  try {
    rows.cells.reserve(file_size / file_bytes_per_likely_row * rows.columns);
  } catch (const std::bad_alloc&) {
    return;
  }
  advise_huge_pages(rows.cells.data(), rows.cells.capacity() * sizeof(Field));
}

// Reserves the cells and the texts that a file of this size is likely to give.
void reserve_for_file(Rows& rows, std::uintmax_t file_size) {
  reserve_cells(rows, file_size);
  try {
    rows.texts->reserve(file_size);
  } catch (const std::bad_alloc&) {
    // the texts take blocks as they go
  }
}

// Runs `query` (one statement) on the connection and fetches every row in the
// engine's order, within the limits of a file of `file_size` bytes.
Rows read_rows(const Read_connection& db, std::string_view query, std::uintmax_t file_size) {
  Statement stmt = prepare_one(db.get(), query);

  Rows rows;
  rows.columns = static_cast<std::size_t>(sqlite3_column_count(stmt.get()));
  reserve_for_file(rows, file_size);
  const Read_limits limits = limits_for_file(file_size);
  // A join repeats the texts of a page in every visit of it: rows whose first
  // field is the same integer (the page id) share the texts that equal those
  // of the first such row, so that each is stored and checked once.
  std::unordered_map<std::int64_t, std::size_t> first_row_of;
  std::uintmax_t text_read = 0;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    if (rows.size() > limits.rows || rows.texts->size() > limits.text_bytes || text_read > limits.read_text_bytes) {
      throw Sqlite_error("the read gives more than its file can hold");
    }
    make_room(rows.cells, rows.columns);
    const std::size_t row = rows.size();
    const Field* earlier = nullptr;  // the first row with this row's key
    for (std::size_t column = 0; column < rows.columns; ++column) {
      const Field& cell = rows.cells.emplace_back(
          read_cell(stmt.get(), static_cast<int>(column), *rows.texts, earlier ? &earlier[column] : nullptr));
      if (cell.kind == Kind::text) text_read += cell.text_size;
      if (column == 0 && cell.kind == Kind::integer) {
        const std::size_t first_row = first_row_of.try_emplace(cell.integer, row).first->second;
        if (first_row != row) earlier = &rows.cells[first_row * rows.columns];
      }
    }
  }
  db.check_done(rc);
  return rows;
}

// Sorting --------------------------------------------------------------------

// Rank of a kind in the sort: null, then numbers, then texts (SQLite's order).
int kind_rank(Kind kind) {
  switch (kind) {
    case Kind::null: return 0;
    case Kind::integer:
    case Kind::real: return 1;
    case Kind::text: return 2;
  }
  return 3;
}

template <typename T>
int three_way(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Compares an integer with a real exactly: converting the integer to double
// would make 2^53 + 1 equal to 2^53.
int compare_integer_real(std::int64_t i, double d) {
  if (d >= 0x1p63) return -1;                       // also +inf
  if (d < -0x1p63) return 1;                        // also -inf
  const auto whole = static_cast<std::int64_t>(d);  // exact: |d| < 2^63, truncated toward zero
  if (i != whole) return three_way(i, whole);
  const double fraction = d - static_cast<double>(whole);  // exact
  return fraction > 0 ? -1 : (fraction < 0 ? 1 : 0);
}

int compare_cells(const Field& a, const Field& b) {
  if (a.kind == Kind::integer && b.kind == Kind::integer) return three_way(a.integer, b.integer);
  const int rank_a = kind_rank(a.kind);
  const int rank_b = kind_rank(b.kind);
  if (rank_a != rank_b) return three_way(rank_a, rank_b);
  switch (a.kind) {
    case Kind::null: return 0;
    case Kind::text: {
      // Rows of one page share the stored bytes of its url and title.
      if (a.text_data == b.text_data && a.text_size == b.text_size) return 0;
      const std::string_view x = a.text(), y = b.text();
      const int bytes = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
      return bytes != 0 ? (bytes < 0 ? -1 : 1) : three_way(x.size(), y.size());
    }
    case Kind::real: return b.kind == Kind::real ? three_way(a.real, b.real) : -compare_integer_real(b.integer, a.real);
    case Kind::integer: return compare_integer_real(a.integer, b.real);
  }
  return 0;
}

// The cells of a row by its number in the engine's order.
std::span<const Field> engine_row(const Rows& rows, std::size_t r) {
  return {rows.cells.data() + r * rows.columns, rows.columns};
}

// Starts loading a row into the cache ahead of its use: walking rows in list
// order jumps across the cells, and the loads would otherwise wait one after
// another.
void prefetch_row(const Rows& rows, std::size_t r) {
  base::prefetch(rows.cells.data() + r * rows.columns, rows.columns * sizeof(Field));
}

// How far ahead of a walk in list order rows are prefetched.
constexpr std::size_t prefetch_distance = 8;

// Orders row numbers by all fields of their rows, the first field first.
struct Row_less {
  const Rows& rows;
  bool operator()(std::uint32_t a, std::uint32_t b) const {
    const auto x = engine_row(rows, a), y = engine_row(rows, b);
    for (std::size_t field = 0; field < rows.columns; ++field) {
      if (const int c = compare_cells(x[field], y[field])) return c < 0;
    }
    return false;
  }
};

// Orders row numbers by the first field of their rows alone.
struct First_field_less {
  const Rows& rows;
  bool operator()(std::uint32_t a, std::uint32_t b) const {
    return compare_cells(engine_row(rows, a)[0], engine_row(rows, b)[0]) < 0;
  }
};

std::vector<std::uint32_t> row_numbers(const Rows& rows) {
  if (rows.size() > std::numeric_limits<std::uint32_t>::max()) throw Sqlite_error("too many rows");
  std::vector<std::uint32_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0u);
  return order;
}

// Row numbers ordered by the first field, rows with equal first fields in the
// engine's order, when every first field is an integer, as ids are. No value
// otherwise. Integers spread over at most a few values per row, as Chrome's
// ids are, go by counting; others by sorting (integer, row) pairs.
std::optional<std::vector<std::uint32_t>> order_by_integer_first_field(const Rows& rows) {
  if (rows.columns == 0) return std::nullopt;
  std::int64_t low = std::numeric_limits<std::int64_t>::max(), high = std::numeric_limits<std::int64_t>::min();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Field& first = engine_row(rows, r)[0];
    if (first.kind != Kind::integer) return std::nullopt;
    low = std::min(low, first.integer);
    high = std::max(high, first.integer);
  }
  std::vector<std::uint32_t> order = row_numbers(rows);
  if (order.empty()) return order;
  // The integer's distance from the lowest, which cannot overflow.
  const auto key = [&](std::size_t r) {
    return static_cast<std::uint64_t>(engine_row(rows, r)[0].integer) - static_cast<std::uint64_t>(low);
  };
  const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
  if (span / 4 < order.size()) {
    // starts[k] is where the rows with key k go, once counted and summed.
    std::vector<std::uint32_t> starts(span + 2, 0);
    for (std::size_t r = 0; r < order.size(); ++r) ++starts[key(r) + 1];
    std::partial_sum(starts.begin(), starts.end(), starts.begin());
    for (std::size_t r = 0; r < order.size(); ++r) order[starts[key(r)]++] = static_cast<std::uint32_t>(r);
  } else {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(order.size());
    for (std::size_t r = 0; r < order.size(); ++r) keyed[r] = {key(r), static_cast<std::uint32_t>(r)};
    std::sort(keyed.begin(), keyed.end());
    for (std::size_t r = 0; r < order.size(); ++r) order[r] = keyed[r].second;
  }
  return order;
}

// Row numbers in the visit list's order. Rows equal in all fields keep the
// engine's order on either way, so that both give the same list.
std::vector<std::uint32_t> visit_order(const Rows& rows) {
  const Row_less less{rows};
  std::optional<std::vector<std::uint32_t>> order = order_by_integer_first_field(rows);
  if (!order) {
    order = row_numbers(rows);
    std::stable_sort(order->begin(), order->end(), less);
    return std::move(*order);
  }
  // What is left is to order the visits of each page. A page has few, and
  // they come in visit order when the visits table is in time order, as
  // Chrome keeps it: checking that is all most pages need.
  const std::vector<std::uint32_t>& ids = *order;
  std::size_t begin = 0;
  for (std::size_t end = 1; end <= ids.size(); ++end) {
    if (end + prefetch_distance < ids.size()) prefetch_row(rows, ids[end + prefetch_distance]);
    if (end < ids.size() && engine_row(rows, ids[end])[0].integer == engine_row(rows, ids[begin])[0].integer) continue;
    const auto group = order->begin() + static_cast<std::ptrdiff_t>(begin);
    const auto group_end = order->begin() + static_cast<std::ptrdiff_t>(end);
    if (!std::is_sorted(group, group_end, less)) std::stable_sort(group, group_end, less);
    begin = end;
  }
  return std::move(*order);
}

// Row numbers in the search list's order: by the first field, stably.
std::vector<std::uint32_t> search_order(const Rows& rows) {
  std::optional<std::vector<std::uint32_t>> order = order_by_integer_first_field(rows);
  if (!order) {
    order = row_numbers(rows);
    std::stable_sort(order->begin(), order->end(), First_field_less{rows});
  }
  return std::move(*order);
}

// The visit list from two scans ------------------------------------------------
//
// The visit statement looks up the page of every visit in the urls table, a
// search of its tree per visit: at a million visits, most of the engine's
// work. The same rows come from scanning each table once and joining them
// here, when both are ordinary tables and every key read is an integer or
// null: the statement then compares integers as integers, whatever the
// columns' affinities. Otherwise the statement runs as it is; so it does when
// a scan fails, since a scan reads every page and the statement only those
// visited.

constexpr std::string_view page_scan = "SELECT id, url, title, last_visit_time, visit_count FROM urls;";
constexpr std::string_view visit_scan = "SELECT url, visit_time, from_visit, transition, visit_duration FROM visits;";
constexpr std::size_t page_fields = 5, visit_fields = 4;

// Whether urls and visits are ordinary tables (not views, nor virtual tables,
// whose modules may match keys their own way).
bool ordinary_tables(sqlite3* db) {
  Statement count = prepare_one(db,
                                "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name COLLATE NOCASE IN "
                                "('urls', 'visits') AND sql NOT LIKE 'CREATE VIRTUAL%';");
  return sqlite3_step(count.get()) == SQLITE_ROW && sqlite3_column_int64(count.get(), 0) == 2;
}

// The pages of each id, in scan order.
class Page_index {
 public:
  // No value when an id is neither an integer nor null.
  static std::optional<Page_index> of(const Rows& pages) {
    Page_index index;
    index.next_.assign(pages.size(), none);
    index.first_.reserve(pages.size());
    for (std::size_t p = pages.size(); p-- > 0;) {  // backwards, so each id's chain runs forwards
      const Field& id = pages.row(p)[0];
      if (id.kind == Kind::null) continue;
      if (id.kind != Kind::integer) return std::nullopt;
      auto [entry, added] = index.first_.try_emplace(id.integer, static_cast<std::uint32_t>(p));
      if (!added) {
        index.next_[p] = entry->second;
        entry->second = static_cast<std::uint32_t>(p);
      }
    }
    return index;
  }

  // Calls `visit(page)` for each page of `id`.
  template <typename Visit>
  void for_each_page(std::int64_t id, Visit visit) const {
    const auto found = first_.find(id);
    if (found == first_.end()) return;
    for (std::uint32_t p = found->second; p != none; p = next_[p]) visit(p);
  }

 private:
  static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
  std::unordered_map<std::int64_t, std::uint32_t> first_;
  std::vector<std::uint32_t> next_;
};

// Steps the visit scan and joins each visit with every page of its id, in the
// order of the visit statement's plan. No value when a key is neither an
// integer nor null. The rows are written as they come; a second thread
// faults in their fresh pages ahead.
std::optional<Rows> join_visit_scan(const Read_connection& db, const Rows& pages, std::uintmax_t file_size) {
  std::optional<Page_index> index = Page_index::of(pages);
  if (!index) return std::nullopt;
  const Read_limits limits = limits_for_file(file_size);
  Statement stmt = prepare_one(db.get(), visit_scan);

  Rows rows;
  rows.columns = page_fields + visit_fields;
  rows.texts = pages.texts;
  reserve_cells(rows, file_size);
  std::optional<base::Fault_ahead> ahead(std::in_place, reinterpret_cast<const char*>(rows.cells.data()),
                                         rows.cells.capacity() * sizeof(Field));
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    const int key = sqlite3_column_type(stmt.get(), 0);
    if (key == SQLITE_NULL) continue;
    if (key != SQLITE_INTEGER) return std::nullopt;
    index->for_each_page(sqlite3_column_int64(stmt.get(), 0), [&](std::uint32_t p) {
      if (rows.size() >= limits.rows || rows.texts->size() > limits.text_bytes) {
        throw Sqlite_error("the read gives more than its file can hold");
      }
      if (rows.cells.size() + rows.columns > rows.cells.capacity()) ahead.reset();  // the cells move as they grow
      make_room(rows.cells, rows.columns);
      const auto page = pages.row(p);
      rows.cells.insert(rows.cells.end(), page.begin(), page.end());
      for (int column = 1; column <= static_cast<int>(visit_fields); ++column) {
        rows.cells.push_back(read_cell(stmt.get(), column, *rows.texts, nullptr));
      }
    });
    if (ahead) ahead->filled(rows.cells.size() * sizeof(Field));
  }
  db.check_done(rc);
  return rows;
}

// The visit statement's rows from two scans on one connection, which share its
// bound of steps and time, or no value where the statement must run itself.
std::optional<Rows> visit_rows_from_scans(const std::filesystem::path& path) {
  try {
    const std::uintmax_t file_size = size_of(path);
    const Read_connection db(path, max_vm_steps_for(file_size));
    if (!ordinary_tables(db.get())) return std::nullopt;
    return join_visit_scan(db, read_rows(db, page_scan, file_size), file_size);
  } catch (const Sqlite_error&) {
    return std::nullopt;
  }
}

}  // namespace

std::uint64_t max_vm_steps_for(std::uintmax_t file_size) {
  const std::uint64_t scaled = file_size > std::numeric_limits<std::uint64_t>::max() / max_vm_steps_per_byte
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : file_size * max_vm_steps_per_byte;
  return std::max(min_max_vm_steps, scaled);
}

Rows query_sqlite_db(const std::filesystem::path& history_db, std::string_view query,
                     std::optional<std::uint64_t> max_vm_steps) {
  const std::uintmax_t file_size = size_of(history_db);
  const Read_connection db(history_db, max_vm_steps.value_or(max_vm_steps_for(file_size)));
  return read_rows(db, query, file_size);
}

std::optional<Rows> get_history_data(const std::filesystem::path& history_file_path) {
  try {
    std::optional<Rows> rows = visit_rows_from_scans(history_file_path);
    if (!rows) rows = query_sqlite_db(history_file_path, visit_statement);
    rows->order = visit_order(*rows);
    return rows;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<Rows> get_search_word(const std::filesystem::path& history_file_path) {
  try {
    Rows rows = query_sqlite_db(history_file_path, search_statement);
    rows.order = search_order(rows);
    return rows;
  } catch (...) {
    return std::nullopt;
  }
}
