#include "store_record.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <span>
#include <string_view>

#include "web/huge_pages.h"

// Writing ---------------------------------------------------------------------
//
// A million-visit history gives a record of a couple of hundred megabytes, so
// the writer reserves the string once for the longest record the rows can
// give (pages never written cost address space only) and fills it through a
// small buffer: one append per buffer instead of one per value. Texts are
// scanned eight bytes at a time for bytes that need escaping; most have none.

namespace {

using web::advise_huge_pages;

constexpr std::array<bool, 256> escape_table = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

// Whether any of the eight bytes of `word` needs escaping: a control
// character, '"' or '\'. (A byte minus one borrows only where the byte is
// zero, and a byte below 0x20 minus 0x20 only where it is below.)
bool has_escape_byte(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101u, high_bits = 0x8080808080808080u;
  const auto has_zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & high_bits; };
  const std::uint64_t below_space = (word - ones * 0x20) & ~word & high_bits;
  return (below_space | has_zero_byte(word ^ (ones * '"')) | has_zero_byte(word ^ (ones * '\\'))) != 0;
}

// Appends to the record through a buffer that goes to the string when full
// and at finish().
class Record_out {
 public:
  Record_out(std::string& out, web::Fault_ahead& ahead) : out_(out), ahead_(ahead) {}
  Record_out(const Record_out&) = delete;
  Record_out& operator=(const Record_out&) = delete;

  void put(char c) {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
  }
  void put(std::string_view bytes) {
    if (bytes.size() > sizeof buffer_ - used_) {
      flush();
      if (bytes.size() > sizeof buffer_) {
        out_.append(bytes);
        return;
      }
    }
    std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  // Room for at least `size` bytes at room(), taken with advance().
  char* room(std::size_t size) {
    if (size > sizeof buffer_ - used_) flush();
    return buffer_ + used_;
  }
  void advance(const char* end) { used_ = static_cast<std::size_t>(end - buffer_); }
  void finish() { flush(); }

 private:
  void flush() {
    out_.append(buffer_, used_);
    used_ = 0;
    ahead_.filled(out_.size());
  }

  std::string& out_;
  web::Fault_ahead& ahead_;
  std::size_t used_ = 0;
  char buffer_[16384];
};

void put_escape(Record_out& out, unsigned char c) {
  switch (c) {
    case '"': out.put("\\\""); return;
    case '\\': out.put("\\\\"); return;
    case '\b': out.put("\\b"); return;
    case '\f': out.put("\\f"); return;
    case '\n': out.put("\\n"); return;
    case '\r': out.put("\\r"); return;
    case '\t': out.put("\\t"); return;
  }
  static constexpr char hex[] = "0123456789abcdef";
  const char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
  out.put({escape, sizeof escape});
}

void put_text(Record_out& out, std::string_view text) {
  out.put('"');
  std::size_t run = 0;  // the first byte not yet written
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint64_t word;
    if (i + sizeof word <= text.size()) {
      std::memcpy(&word, text.data() + i, sizeof word);
      if (!has_escape_byte(word)) {
        i += sizeof word;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (escape_table[c]) {
      out.put(text.substr(run, i - run));
      put_escape(out, c);
      run = i + 1;
    }
    ++i;
  }
  out.put(text.substr(run));
  out.put('"');
}

// The longest number: a real of 24 characters and ".0".
constexpr std::size_t max_number_length = 26;

// Reals keep a decimal point or exponent so that they read back as reals.
void put_real(Record_out& out, double value) {
  if (!std::isfinite(value)) {
    out.put("null");
    return;
  }
  char* begin = out.room(max_number_length);
  char* end = std::to_chars(begin, begin + max_number_length, value).ptr;
  if (std::string_view(begin, end - begin).find_first_not_of("-0123456789") == std::string_view::npos) {
    *end++ = '.';
    *end++ = '0';
  }
  out.advance(end);
}

void put_cell(Record_out& out, const Cell& cell, const Rows& rows) {
  switch (cell.kind) {
    case Kind::null:
      out.put("null");
      return;
    case Kind::integer: {
      char* begin = out.room(max_number_length);
      out.advance(std::to_chars(begin, begin + max_number_length, cell.integer).ptr);
      return;
    }
    case Kind::real:
      put_real(out, cell.real);
      return;
    case Kind::text:
      put_text(out, rows.text_of(cell));
      return;
  }
}

// How many rows ahead of the writer the rows are loaded into the cache. The
// list's order jumps across the rows, and a row waited for costs more than
// writing it.
constexpr std::size_t prefetch_distance = 8;

void prefetch(std::span<const Cell> row) {
  const auto* bytes = reinterpret_cast<const char*>(row.data());
  for (std::size_t at = 0; at < row.size_bytes(); at += 64) __builtin_prefetch(bytes + at);
}

void put_rows(Record_out& out, const Rows& rows) {
  out.put('[');
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r + prefetch_distance < rows.size()) prefetch(rows.row(r + prefetch_distance));
    if (r) out.put(',');
    out.put('[');
    const auto row = rows.row(r);
    for (std::size_t field = 0; field < row.size(); ++field) {
      if (field) out.put(',');
      put_cell(out, row[field], rows);
    }
    out.put(']');
  }
  out.put(']');
}

// An upper bound of the written size: every number at its longest, every
// text byte escaped as \u00XX. Rows share the bytes of repeated texts, so
// the bound adds up the cells, not the stored text.
std::size_t size_bound(const Rows& rows) {
  std::size_t bound = 2 + rows.size() * 3;
  for (const Cell& cell : rows.cells)
    bound += 1 + (cell.kind == Kind::text ? 2 + std::size_t{cell.text_size} * 6 : max_number_length);
  return bound;
}

}  // namespace

std::string write_store_record(const Rows& history_data, const std::optional<Rows>& search_word) {
  std::string out;
  out.reserve(64 + size_bound(history_data) + (search_word ? size_bound(*search_word) : 0));
  advise_huge_pages(out.data(), out.capacity());
  web::Fault_ahead ahead(out.data(), out.capacity());
  Record_out record(out, ahead);
  record.put(R"({"history_data":)");
  put_rows(record, history_data);
  record.put(R"(,"search_word":)");
  if (search_word) {
    put_rows(record, *search_word);
  } else {
    put_text(record, error_marker);
  }
  record.put('}');
  record.finish();
  return out;
}

namespace {

// The field as written and read back: a real that JSON cannot carry is null.
Field field_of(const Cell& cell, const Rows& rows) {
  switch (cell.kind) {
    case Kind::null: return Field{};
    case Kind::integer: return Field::of_integer(cell.integer);
    case Kind::real: return std::isfinite(cell.real) ? Field::of_real(cell.real) : Field{};
    case Kind::text: return Field::of_text(rows.text_of(cell));
  }
  return Field{};
}

}  // namespace

Store_record store_record_of(std::shared_ptr<const Rows> history_data, std::shared_ptr<const std::optional<Rows>> search_word) {
  Store_record record;
  const Rows& visits = *history_data;
  record.history_data.reserve(visits.size());
  advise_huge_pages(record.history_data.data(), record.history_data.capacity() * sizeof(Visit_row));
  for (std::size_t r = 0; r < visits.size(); ++r) {
    if (r + prefetch_distance < visits.size()) prefetch(visits.row(r + prefetch_distance));
    const auto row = visits.row(r);
    record.history_data.push_back({field_of(row[0], visits), field_of(row[1], visits), field_of(row[2], visits),
                                   field_of(row[5], visits), field_of(row[8], visits)});
  }
  if (const std::optional<Rows>& searches = *search_word) {
    record.search_word.emplace();
    record.search_word->reserve(searches->size());
    for (std::size_t r = 0; r < searches->size(); ++r) {
      const auto row = searches->row(r);
      record.search_word->push_back({field_of(row[1], *searches), field_of(row[2], *searches)});
    }
  }
  record.text_owner = std::make_shared<std::pair<std::shared_ptr<const Rows>, std::shared_ptr<const std::optional<Rows>>>>(
      std::move(history_data), std::move(search_word));
  return record;
}

// Reading ---------------------------------------------------------------------

namespace {

namespace ondemand = simdjson::ondemand;

// The shortest rows: "[0,0,0,0,0,0,0,0,0]," and "[0,0,0,0],".
constexpr std::size_t visit_row_min_bytes = 20;
constexpr std::size_t search_row_min_bytes = 10;

template <typename T>
T get(simdjson::simdjson_result<T>&& result) {
  T value;
  if (std::move(result).get(value) != simdjson::SUCCESS) throw Bad_store_record();
  return value;
}

// Parsers are reused: a parser's buffers for a large record are costly to
// touch for the first time, and the record's texts live in them. A parser
// returns to the pool when the last record that holds it is released; the
// pool keeps as many as the machine runs reads side by side, so idle buffers
// never grow with the number of server threads.
constexpr std::size_t parsers_kept = 2;

std::mutex idle_parsers_lock;
std::vector<std::unique_ptr<ondemand::parser>>& idle_parsers() {
  static std::vector<std::unique_ptr<ondemand::parser>> parsers;
  return parsers;
}

std::shared_ptr<ondemand::parser> borrow_parser() {
  std::unique_ptr<ondemand::parser> parser;
  {
    std::lock_guard lock(idle_parsers_lock);
    if (!idle_parsers().empty()) {
      parser = std::move(idle_parsers().back());
      idle_parsers().pop_back();
    }
  }
  if (!parser) parser = std::make_unique<ondemand::parser>();
  return {parser.release(), [](ondemand::parser* used) {
            std::lock_guard lock(idle_parsers_lock);
            if (idle_parsers().size() < parsers_kept) {
              idle_parsers().emplace_back(used);
            } else {
              delete used;
            }
          }};
}

Field read_field(ondemand::value value) {
  switch (get(value.type())) {
    case ondemand::json_type::null:
      if (!get(value.is_null())) throw Bad_store_record();
      return Field{};
    case ondemand::json_type::number:
      switch (get(value.get_number_type())) {
        case ondemand::number_type::signed_integer:
          return Field::of_integer(get(value.get_int64()));
        case ondemand::number_type::floating_point_number:
          return Field::of_real(get(value.get_double()));
        default:
          throw Bad_store_record();  // an integer beyond int64
      }
    case ondemand::json_type::string: {
      const std::string_view text = get(value.get_string());
      if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw Bad_store_record();
      return Field::of_text(text);
    }
    default:
      throw Bad_store_record();  // arrays, objects and booleans
  }
}

// Reads one row of exactly `Width` fields and hands field i to keep(i, field).
template <std::size_t Width, typename Keep>
void read_row(ondemand::value value, Keep keep) {
  ondemand::array row = get(value.get_array());
  std::size_t index = 0;
  for (auto element : row) {
    if (index == Width) throw Bad_store_record();
    keep(index++, read_field(get(std::move(element))));
  }
  if (index != Width) throw Bad_store_record();
}

// Reads a list whose rows take at least `min_row_bytes` of the record each;
// that bounds what is reserved for a record full of short rows.
template <typename Row, typename Read_row>
std::vector<Row> read_rows(ondemand::value value, std::size_t record_size, std::size_t min_row_bytes,
                           Read_row read_one) {
  ondemand::array rows = get(value.get_array());
  std::vector<Row> list;
  list.reserve(std::min(get(rows.count_elements()), record_size / min_row_bytes));
  advise_huge_pages(list.data(), list.capacity() * sizeof(Row));
  for (auto element : rows) list.push_back(read_one(get(std::move(element))));
  return list;
}

Visit_row read_visit_row(ondemand::value value) {
  Visit_row row;
  read_row<9>(value, [&](std::size_t index, const Field& field) {
    switch (index) {
      case 0: row.id = field; break;
      case 1: row.url = field; break;
      case 2: row.title = field; break;
      case 5: row.visit_time = field; break;
      case 8: row.visit_duration = field; break;
    }
  });
  return row;
}

Search_row read_search_row(ondemand::value value) {
  Search_row row;
  read_row<4>(value, [&](std::size_t index, const Field& field) {
    switch (index) {
      case 1: row.term = field; break;
      case 2: row.url = field; break;
    }
  });
  return row;
}

std::optional<std::vector<Search_row>> read_search_word(ondemand::value value, std::size_t record_size) {
  if (get(value.type()) == ondemand::json_type::string) {
    if (get(value.get_string()) != error_marker) throw Bad_store_record();
    return std::nullopt;
  }
  return read_rows<Search_row>(value, record_size, search_row_min_bytes, read_search_row);
}

bool is_json_null(std::string_view json) {
  constexpr std::string_view space = " \t\n\r";
  const std::size_t first = json.find_first_not_of(space);
  if (first == std::string_view::npos) return false;
  return json.substr(first, json.find_last_not_of(space) + 1 - first) == "null";
}

}  // namespace

std::optional<Store_record> read_store_record(std::string_view json) {
  if (is_json_null(json)) return std::nullopt;

  std::shared_ptr<ondemand::parser> parser = borrow_parser();
  const simdjson::padded_string_view input(json.data(), json.size(), json.size() + simdjson::SIMDJSON_PADDING);
  ondemand::document document = get(parser->iterate(input));
  ondemand::object root = get(document.get_object());

  Store_record record;
  bool has_history_data = false, has_search_word = false;
  for (auto member : root) {
    ondemand::field field = get(std::move(member));
    const std::string_view key = get(field.unescaped_key());
    if (key == "history_data" && !has_history_data) {
      record.history_data = read_rows<Visit_row>(field.value(), json.size(), visit_row_min_bytes, read_visit_row);
      has_history_data = true;
    } else if (key == "search_word" && !has_search_word) {
      record.search_word = read_search_word(field.value(), json.size());
      has_search_word = true;
    } else {
      throw Bad_store_record();  // an unknown or repeated member
    }
  }
  // simdjson stops at the end of the root object; anything after it is junk.
  if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) throw Bad_store_record();

  if (!has_history_data && !has_search_word) return std::nullopt;  // {}
  if (!has_history_data || !has_search_word) throw Bad_store_record();
  record.text_owner = std::move(parser);
  return record;
}
