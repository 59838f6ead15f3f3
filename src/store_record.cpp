#include "store_record.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <charconv>
#include <cmath>

// Writing ---------------------------------------------------------------------
//
// A million-visit history gives a record of a few hundred megabytes, so the
// writer is a plain append loop into one string reserved up front:
// std::to_chars for numbers and an escape loop that copies runs of plain bytes
// in one append. On a million rows (168 MB) it took 0.40 s where RapidJSON's
// Writer, appending into the same reserved string, took 0.73 s.

namespace {

constexpr std::array<bool, 256> escape_table = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
  }
  static constexpr char hex[] = "0123456789abcdef";
  const char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
  out.append(escape, sizeof escape);
}

void append_text(std::string& out, std::string_view text) {
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!escape_table[c]) continue;
    out.append(text.data() + run, i - run);
    append_escape(out, c);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

// Reals keep a decimal point or exponent so that they read back as reals.
void append_real(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[32];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
  if (std::string_view(buffer, end).find_first_not_of("-0123456789") == std::string_view::npos) out += ".0";
}

void append_cell(std::string& out, const Cell& cell, const Rows& rows) {
  switch (cell.kind) {
    case Kind::null:
      out += "null";
      return;
    case Kind::integer: {
      char buffer[24];
      char* end = std::to_chars(buffer, buffer + sizeof buffer, cell.integer).ptr;
      out.append(buffer, end);
      return;
    }
    case Kind::real:
      append_real(out, cell.real);
      return;
    case Kind::text:
      append_text(out, rows.text_of(cell));
      return;
  }
}

void append_rows(std::string& out, const Rows& rows) {
  out += '[';
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r) out += ',';
    out += '[';
    const auto row = rows.row(r);
    for (std::size_t field = 0; field < row.size(); ++field) {
      if (field) out += ',';
      append_cell(out, row[field], rows);
    }
    out += ']';
  }
  out += ']';
}

// An upper bound of the written size: every number at its longest (24 bytes
// for a real), every text byte escaped as \u00XX. Only the bytes written are
// ever touched, so a generous reservation costs address space, not memory.
std::size_t size_bound(const Rows& rows) {
  return rows.cells.size() * 27 + rows.text.size() * 6 + rows.size() * 3 + 2;
}

}  // namespace

std::string write_store_record(const Rows& history_data, const std::optional<Rows>& search_word) {
  std::string out;
  out.reserve(64 + size_bound(history_data) + (search_word ? size_bound(*search_word) : 0));
  advise_huge_pages(out.data(), out.capacity());
  out += R"({"history_data":)";
  append_rows(out, history_data);
  out += R"(,"search_word":)";
  if (search_word) {
    append_rows(out, *search_word);
  } else {
    append_text(out, error_marker);
  }
  out += '}';
  return out;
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
          return Field{Kind::integer, get(value.get_int64())};
        case ondemand::number_type::floating_point_number:
          return Field{Kind::real, 0, get(value.get_double())};
        default:
          throw Bad_store_record();  // an integer beyond int64
      }
    case ondemand::json_type::string:
      return Field{Kind::text, 0, 0, get(value.get_string())};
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
