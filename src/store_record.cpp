#include "store_record.h"

#include <simdjson.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::string_view magic = "QVSTORE\x01";
constexpr std::size_t visit_fields = 9, run_fields = 5, search_fields = 4;

// Writing the binary form ------------------------------------------------------

// A field as written: its kind byte and its slot.
struct Slot {
  Kind kind = Kind::null;
  std::uint64_t value = 0;

  bool operator==(const Slot&) const = default;
};

class Binary_writer {
 public:
  // The texts of both lists, each once, numbered in order of first use.
  Slot slot_of(const Cell& cell, const Rows& rows) {
    switch (cell.kind) {
      case Kind::null: return {};
      case Kind::integer: return {Kind::integer, static_cast<std::uint64_t>(cell.integer)};
      case Kind::real: {
        if (!std::isfinite(cell.real)) return {};
        std::uint64_t bits;
        std::memcpy(&bits, &cell.real, 8);
        return {Kind::real, bits};
      }
      case Kind::text: {
        const std::string_view text = rows.text_of(cell);
        auto [entry, added] = text_numbers_.try_emplace(text, texts_.size());
        if (added) texts_.push_back(text);
        return {Kind::text, entry->second};
      }
    }
    return {};
  }

  const std::vector<std::string_view>& texts() const { return texts_; }

 private:
  std::unordered_map<std::string_view, std::uint64_t> text_numbers_;
  std::vector<std::string_view> texts_;
};

// Columns of slots, column-major: `columns` columns of `size` rows.
struct Slot_columns {
  std::size_t columns = 0;
  std::vector<std::vector<Slot>> slots;

  explicit Slot_columns(std::size_t columns, std::size_t reserve) : columns(columns), slots(columns) {
    for (auto& column : slots) column.reserve(reserve);
  }
  std::size_t size() const { return slots.empty() ? 0 : slots[0].size(); }
  std::size_t bytes() const { return columns * size() * 9; }
};

void put_u64(std::string& out, std::uint64_t value) {
  char bytes[8];
  std::memcpy(bytes, &value, 8);
  out.append(bytes, 8);
}

void put_columns(std::string& out, const Slot_columns& columns) {
  for (const std::vector<Slot>& column : columns.slots) {
    for (const Slot& slot : column) out += static_cast<char>(slot.kind);
    for (const Slot& slot : column) put_u64(out, slot.value);
  }
}

// The search list's columns.
Slot_columns search_columns(const Rows& rows, Binary_writer& writer) {
  Slot_columns columns(search_fields, rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto row = rows.row(r);
    for (std::size_t f = 0; f < search_fields; ++f) columns.slots[f].push_back(writer.slot_of(row[f], rows));
  }
  return columns;
}

}  // namespace

std::string write_store_binary(const Rows& history_data, const std::optional<Rows>& search_word) {
  if (history_data.columns != visit_fields || (search_word && search_word->columns != search_fields)) {
    throw std::invalid_argument("rows of the wrong width for a store record");
  }
  Binary_writer writer;
  Slot_columns runs(run_fields, 0), visits(visit_fields - run_fields, history_data.size());
  std::vector<std::uint64_t> run_sizes;
  for (std::size_t r = 0; r < history_data.size(); ++r) {
    const auto row = history_data.row(r);
    std::array<Slot, run_fields> page;
    for (std::size_t f = 0; f < run_fields; ++f) page[f] = writer.slot_of(row[f], history_data);
    bool same_run = !run_sizes.empty();
    for (std::size_t f = 0; f < run_fields && same_run; ++f) same_run = runs.slots[f].back() == page[f];
    if (same_run) {
      ++run_sizes.back();
    } else {
      run_sizes.push_back(1);
      for (std::size_t f = 0; f < run_fields; ++f) runs.slots[f].push_back(page[f]);
    }
    for (std::size_t f = run_fields; f < visit_fields; ++f) {
      visits.slots[f - run_fields].push_back(writer.slot_of(row[f], history_data));
    }
  }
  std::optional<Slot_columns> searches;
  if (search_word) searches = search_columns(*search_word, writer);

  std::size_t text_bytes = 0;
  for (std::string_view text : writer.texts()) text_bytes += text.size();
  std::string out;
  out.reserve(magic.size() + 8 + writer.texts().size() * 8 + text_bytes + 16 + run_sizes.size() * 8 + runs.bytes() +
              visits.bytes() + 1 + 8 + (searches ? searches->bytes() : 0));
  out += magic;
  put_u64(out, writer.texts().size());
  std::uint64_t end = 0;
  for (std::string_view text : writer.texts()) put_u64(out, end += text.size());
  for (std::string_view text : writer.texts()) out += text;
  put_u64(out, run_sizes.size());
  put_u64(out, history_data.size());
  for (std::uint64_t size : run_sizes) put_u64(out, size);
  put_columns(out, runs);
  put_columns(out, visits);
  out += static_cast<char>(searches ? 1 : 0);
  if (searches) {
    put_u64(out, searches->size());
    put_columns(out, *searches);
  }
  return out;
}

// Reading the binary form -----------------------------------------------------

namespace {

// Takes the bytes of a record front to back; anything short or out of range
// is a Bad_store_record.
class Binary_reader {
 public:
  explicit Binary_reader(std::string_view bytes) : rest_(bytes) {}

  // `count` items of `width` bytes each.
  const char* take(std::uint64_t count, std::size_t width) {
    if (count > rest_.size() / width) throw Bad_store_record();
    const char* data = rest_.data();
    rest_.remove_prefix(static_cast<std::size_t>(count) * width);
    return data;
  }
  std::uint64_t u64() {
    std::uint64_t value;
    std::memcpy(&value, take(1, 8), 8);
    return value;
  }
  unsigned char byte() { return static_cast<unsigned char>(*take(1, 1)); }
  bool at_end() const { return rest_.empty(); }

  // A column of `count` fields whose texts are numbered below texts.count.
  Column column(std::uint64_t count, const Store_texts& texts) {
    const auto* kinds = reinterpret_cast<const unsigned char*>(take(count, 1));
    const char* slots = take(count, 8);
    for (std::size_t i = 0; i < count; ++i) {
      std::uint64_t slot;
      std::memcpy(&slot, slots + 8 * i, 8);
      switch (kinds[i]) {
        case static_cast<unsigned char>(Kind::null):
          if (slot != 0) throw Bad_store_record();
          break;
        case static_cast<unsigned char>(Kind::integer): break;
        case static_cast<unsigned char>(Kind::real): {
          double real;
          std::memcpy(&real, &slot, 8);
          if (!std::isfinite(real)) throw Bad_store_record();
          break;
        }
        case static_cast<unsigned char>(Kind::text):
          if (slot >= texts.count) throw Bad_store_record();
          break;
        default: throw Bad_store_record();
      }
    }
    return {kinds, slots, texts};
  }

 private:
  std::string_view rest_;
};

Store_texts read_texts(Binary_reader& in) {
  Store_texts texts;
  const std::uint64_t count = in.u64();
  texts.ends = in.take(count, 8);
  texts.count = static_cast<std::size_t>(count);
  const std::uint64_t total = count ? texts.end(count - 1) : 0;
  texts.bytes = in.take(total, 1);
  std::uint64_t begin = 0;
  for (std::size_t i = 0; i < texts.count; ++i) {
    const std::uint64_t end = texts.end(i);
    if (end < begin || end - begin > std::numeric_limits<std::uint32_t>::max() ||
        !simdjson::validate_utf8(texts.bytes + begin, static_cast<std::size_t>(end - begin))) {
      throw Bad_store_record();
    }
    begin = end;
  }
  return texts;
}

}  // namespace

Store_record read_store_binary(std::string_view bytes) {
  if (!bytes.starts_with(magic)) throw Bad_store_record();
  Binary_reader in(bytes.substr(magic.size()));
  const Store_texts texts = read_texts(in);

  Store_record record;
  Visit_list& visits = record.history_data;
  const std::uint64_t runs = in.u64(), rows = in.u64();
  if (runs > rows) throw Bad_store_record();
  visits.run_sizes = in.take(runs, 8);
  visits.run_count = static_cast<std::size_t>(runs);
  std::uint64_t total = 0;
  for (std::size_t r = 0; r < visits.run_count; ++r) {
    const std::uint64_t size = visits.run_size(r);
    if (size == 0 || size > rows - total) throw Bad_store_record();
    total += size;
  }
  if (total != rows) throw Bad_store_record();
  for (Column* column : {&visits.id, &visits.url, &visits.title, &visits.last_visit_time, &visits.visit_count}) {
    *column = in.column(runs, texts);
  }
  for (Column* column : {&visits.visit_time, &visits.from_visit, &visits.transition, &visits.visit_duration}) {
    *column = in.column(rows, texts);
  }
  visits.row_count = static_cast<std::size_t>(rows);

  switch (in.byte()) {
    case 0: break;
    case 1: {
      Search_list& searches = record.search_word.emplace();
      const std::uint64_t count = in.u64();
      for (Column* column : {&searches.url_id, &searches.term, &searches.url, &searches.last_visit_time}) {
        *column = in.column(count, texts);
      }
      searches.row_count = static_cast<std::size_t>(count);
      break;
    }
    default: throw Bad_store_record();
  }
  if (!in.at_end()) throw Bad_store_record();
  return record;
}

// Writing the JSON form -------------------------------------------------------

namespace {

void put_text(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += hex[static_cast<unsigned char>(c) >> 4];
          out += hex[c & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void put_field(std::string& out, const Field& field) {
  char number[32];
  switch (field.kind) {
    case Kind::null: out += "null"; return;
    case Kind::integer: out.append(number, std::to_chars(number, number + sizeof number, field.integer).ptr); return;
    case Kind::real: {
      // A real keeps a decimal point or an exponent, so that it reads back as a real.
      const std::string_view written(number, std::to_chars(number, number + sizeof number, field.real).ptr - number);
      out += written;
      if (written.find_first_not_of("-0123456789") == std::string_view::npos) out += ".0";
      return;
    }
    case Kind::text: put_text(out, field.text()); return;
  }
}

void put_row(std::string& out, std::initializer_list<Field> fields) {
  out += '[';
  bool first = true;
  for (const Field& field : fields) {
    if (!first) out += ',';
    first = false;
    put_field(out, field);
  }
  out += ']';
}

}  // namespace

std::string write_store_json(const Store_record& record) {
  std::string out = R"({"history_data":[)";
  const Visit_list& visits = record.history_data;
  std::size_t row = 0;
  for (std::size_t run = 0; run < visits.run_count; ++run) {
    for (std::size_t end = row + visits.run_size(run); row < end; ++row) {
      if (row) out += ',';
      put_row(out, {visits.id[run], visits.url[run], visits.title[run], visits.last_visit_time[run],
                    visits.visit_count[run], visits.visit_time[row], visits.from_visit[row], visits.transition[row],
                    visits.visit_duration[row]});
    }
  }
  out += R"(],"search_word":)";
  if (const auto& searches = record.search_word) {
    out += '[';
    for (std::size_t i = 0; i < searches->size(); ++i) {
      if (i) out += ',';
      put_row(out, {searches->url_id[i], searches->term[i], searches->url[i], searches->last_visit_time[i]});
    }
    out += ']';
  } else {
    put_text(out, error_marker);
  }
  out += '}';
  return out;
}

// Reading the JSON form -------------------------------------------------------

namespace {

namespace ondemand = simdjson::ondemand;

template <typename T>
T get(simdjson::simdjson_result<T>&& result) {
  T value;
  if (std::move(result).get(value) != simdjson::SUCCESS) throw Bad_store_record();
  return value;
}

void read_cell(ondemand::value value, Rows& rows) {
  Cell& cell = rows.cells.emplace_back();
  switch (get(value.type())) {
    case ondemand::json_type::null:
      if (!get(value.is_null())) throw Bad_store_record();
      return;
    case ondemand::json_type::number:
      switch (get(value.get_number_type())) {
        case ondemand::number_type::signed_integer:
          cell.kind = Kind::integer;
          cell.integer = get(value.get_int64());
          return;
        case ondemand::number_type::floating_point_number:
          cell.kind = Kind::real;
          cell.real = get(value.get_double());
          return;
        default: throw Bad_store_record();  // an integer beyond int64
      }
    case ondemand::json_type::string: {
      const std::string_view text = get(value.get_string());
      if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw Bad_store_record();
      cell.kind = Kind::text;
      cell.text_offset = rows.text.size();
      cell.text_size = static_cast<std::uint32_t>(text.size());
      rows.text += text;
      return;
    }
    default: throw Bad_store_record();  // arrays, objects and booleans
  }
}

// Reads a list of rows of `rows.columns` fields each.
void read_rows(ondemand::value value, Rows& rows) {
  for (auto element : get(value.get_array())) {
    std::size_t fields = 0;
    for (auto field : get(get(std::move(element)).get_array())) {
      if (fields++ == rows.columns) throw Bad_store_record();
      read_cell(get(std::move(field)), rows);
    }
    if (fields != rows.columns) throw Bad_store_record();
  }
}

bool is_json_null(std::string_view json) {
  constexpr std::string_view space = " \t\n\r";
  const std::size_t first = json.find_first_not_of(space);
  if (first == std::string_view::npos) return false;
  return json.substr(first, json.find_last_not_of(space) + 1 - first) == "null";
}

}  // namespace

std::optional<Store_record> read_store_json(std::string_view json) {
  if (is_json_null(json)) return std::nullopt;

  ondemand::parser parser;
  const simdjson::padded_string_view input(json.data(), json.size(), json.size() + simdjson::SIMDJSON_PADDING);
  ondemand::document document = get(parser.iterate(input));
  Rows visits{.columns = visit_fields};
  std::optional<Rows> searches;
  bool has_history_data = false, has_search_word = false;
  for (auto member : get(document.get_object())) {
    ondemand::field field = get(std::move(member));
    const std::string_view key = get(field.unescaped_key());
    if (key == "history_data" && !has_history_data) {
      read_rows(field.value(), visits);
      has_history_data = true;
    } else if (key == "search_word" && !has_search_word) {
      ondemand::value value = field.value();
      if (get(value.type()) == ondemand::json_type::string) {
        if (get(value.get_string()) != error_marker) throw Bad_store_record();
      } else {
        read_rows(value, searches.emplace(Rows{.columns = search_fields}));
      }
      has_search_word = true;
    } else {
      throw Bad_store_record();  // an unknown or repeated member
    }
  }
  // simdjson stops at the end of the root object; anything after it is junk.
  if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) throw Bad_store_record();

  if (!has_history_data && !has_search_word) return std::nullopt;  // {}
  if (!has_history_data || !has_search_word) throw Bad_store_record();
  auto bytes = std::make_shared<const std::string>(write_store_binary(visits, searches));
  Store_record record = read_store_binary(*bytes);
  record.owner = std::move(bytes);
  return record;
}
