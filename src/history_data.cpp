#include "history_data.h"

#include <simdjson.h>
#include <sqlite3.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>

namespace {

constexpr std::string_view visit_statement =
    "SELECT urls.id, urls.url, urls.title, urls.last_visit_time, urls.visit_count, visits.visit_time, "
    "visits.from_visit, visits.transition, visits.visit_duration FROM urls, visits WHERE urls.id = visits.url;";

constexpr std::string_view search_statement =
    "SELECT keyword_search_terms.url_id, keyword_search_terms.term, urls.url, urls.last_visit_time from "
    "keyword_search_terms LEFT JOIN urls on keyword_search_terms.url_id=urls.id;";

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
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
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

// Opens the file read-only as an immutable database (no locks, no journal,
// no side files) with the engine's defences against hostile files turned on.
Connection open_read_only(const std::filesystem::path& path) {
  const std::string uri = file_uri(path) + "?immutable=1";
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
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
  // the urls table halves the time of the read.
  if (sqlite3_exec(db.get(),
                   "PRAGMA cell_size_check=ON; PRAGMA mmap_size=0; PRAGMA query_only=ON; "
                   "PRAGMA cache_size=-262144;",
                   nullptr, nullptr, nullptr) != SQLITE_OK)
    fail(db.get(), "configure");
  return db;
}

// Counts progress-handler calls and interrupts the statement past its bound.
struct Step_budget {
  std::uint64_t checks_left;
  bool exhausted = false;
};

int spend_steps(void* context) {
  auto& budget = *static_cast<Step_budget*>(context);
  if (budget.checks_left == 0) {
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

// Grows a buffer ahead of its own doubling so that every new buffer is
// backed by huge pages.
template <typename Buffer>
void make_room(Buffer& buffer, std::size_t more) {
  if (buffer.size() + more <= buffer.capacity()) return;
  buffer.reserve(std::max({buffer.capacity() * 2, buffer.size() + more, std::size_t{4096}}));
  advise_huge_pages(buffer.data(), buffer.capacity() * sizeof(*buffer.data()));
}

Cell read_cell(sqlite3_stmt* stmt, int column, std::string& text) {
  Cell cell;
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
      break;
    case SQLITE_INTEGER:
      cell.kind = Kind::integer;
      cell.integer = sqlite3_column_int64(stmt, column);
      break;
    case SQLITE_FLOAT:
      cell.kind = Kind::real;
      cell.real = sqlite3_column_double(stmt, column);
      break;
    case SQLITE_TEXT: {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      if (!bytes) throw Sqlite_error("out of memory reading a text");
      if (!simdjson::validate_utf8(bytes, size)) throw Sqlite_error("a text is not valid UTF-8");
      cell.kind = Kind::text;
      cell.text_offset = text.size();
      cell.text_size = static_cast<std::uint32_t>(size);
      make_room(text, size);
      text.append(bytes, size);
      break;
    }
    default:
      throw Sqlite_error("a blob value cannot be carried as text");
  }
  return cell;
}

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
  if (d >= 0x1p63) return -1;  // also +inf
  if (d < -0x1p63) return 1;   // also -inf
  const auto whole = static_cast<std::int64_t>(d);  // exact: |d| < 2^63, truncated toward zero
  if (i != whole) return three_way(i, whole);
  const double fraction = d - static_cast<double>(whole);  // exact
  return fraction > 0 ? -1 : (fraction < 0 ? 1 : 0);
}

int compare_cells(const Cell& a, const Cell& b, const Rows& rows) {
  if (a.kind == Kind::integer && b.kind == Kind::integer) return three_way(a.integer, b.integer);
  const int rank_a = kind_rank(a.kind);
  const int rank_b = kind_rank(b.kind);
  if (rank_a != rank_b) return three_way(rank_a, rank_b);
  switch (a.kind) {
    case Kind::null:
      return 0;
    case Kind::text: {
      const std::string_view x = rows.text_of(a), y = rows.text_of(b);
      const int bytes = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
      return bytes != 0 ? (bytes < 0 ? -1 : 1) : three_way(x.size(), y.size());
    }
    case Kind::real:
      return b.kind == Kind::real ? three_way(a.real, b.real) : -compare_integer_real(b.integer, a.real);
    case Kind::integer:
      return compare_integer_real(a.integer, b.real);
  }
  return 0;
}

std::vector<std::uint32_t> row_numbers(const Rows& rows) {
  if (rows.size() > std::numeric_limits<std::uint32_t>::max()) throw Sqlite_error("too many rows");
  std::vector<std::uint32_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0u);
  return order;
}

// Puts the rows in the given order in place: order[i] is the row that goes to
// position i. Texts stay where they are; the cells keep pointing at them.
void reorder_rows(Rows& rows, std::vector<std::uint32_t>& order) {
  const std::size_t width = rows.columns;
  std::vector<Cell> held(width);
  const auto row = [&](std::size_t i) { return rows.cells.begin() + static_cast<std::ptrdiff_t>(i * width); };
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    std::copy_n(row(start), width, held.begin());
    std::size_t to = start;
    while (true) {
      const std::size_t from = order[to];
      order[to] = static_cast<std::uint32_t>(to);
      if (from == start) {
        std::copy_n(held.begin(), width, row(to));
        break;
      }
      std::copy_n(row(from), width, row(to));
      to = from;
    }
  }
}

}  // namespace

void advise_huge_pages(const void* data, std::size_t size) {
  constexpr std::uintptr_t page = 4096;
  if (size < (std::size_t{4} << 20)) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // only advice: failure changes nothing
}

Rows query_sqlite_db(const std::filesystem::path& history_db, std::string_view query, std::uint64_t max_vm_steps) {
  Connection db = open_read_only(history_db);
  Step_budget budget{max_vm_steps / steps_per_check};
  sqlite3_progress_handler(db.get(), steps_per_check, spend_steps, &budget);
  Statement stmt = prepare_one(db.get(), query);

  Rows rows;
  const int columns = sqlite3_column_count(stmt.get());
  rows.columns = static_cast<std::size_t>(columns);
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    make_room(rows.cells, rows.columns);
    for (int column = 0; column < columns; ++column) rows.cells.push_back(read_cell(stmt.get(), column, rows.text));
  }
  if (budget.exhausted) throw Sqlite_error("the read ran past its bound of steps");
  if (rc != SQLITE_DONE) fail(db.get(), "step");
  return rows;
}

std::optional<Rows> get_history_data(const std::filesystem::path& history_file_path) {
  try {
    Rows rows = query_sqlite_db(history_file_path, visit_statement);
    std::vector<std::uint32_t> order = row_numbers(rows);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      const auto x = rows.row(a), y = rows.row(b);
      for (std::size_t field = 0; field < rows.columns; ++field) {
        if (const int c = compare_cells(x[field], y[field], rows)) return c < 0;
      }
      return false;
    });
    reorder_rows(rows, order);
    return rows;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<Rows> get_search_word(const std::filesystem::path& history_file_path) {
  try {
    Rows rows = query_sqlite_db(history_file_path, search_statement);
    std::vector<std::uint32_t> order = row_numbers(rows);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return compare_cells(rows.row(a)[0], rows.row(b)[0], rows) < 0;
    });
    reorder_rows(rows, order);
    return rows;
  } catch (...) {
    return std::nullopt;
  }
}
