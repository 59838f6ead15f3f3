#include "store_record.h"

#include <simdjson.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/huge_pages.h"
#include "base/json_text.h"
#include "base/json_writer.h"
#include "base/prefetch.h"

namespace {

constexpr std::string_view magic = "QVSTORE\x01";
constexpr std::size_t visit_fields = 9, run_fields = 5, search_fields = 4;

}  // namespace

// Writing the binary form ------------------------------------------------------
//
// The rows go through twice in list order: once to find the runs and the
// texts, which size the record, and once to write the row fields. A row that
// shares its first five fields with the one before joins its run, found by
// comparing cells; only a new run's fields and texts are looked up.

namespace {

// A field as written: its kind byte and its slot.
struct Slot {
  Kind kind = Kind::null;
  std::uint64_t value = 0;
};

// A field that is no text as written; a real that JSON cannot carry is null.
Slot plain_slot(const Field& cell) {
  switch (cell.kind) {
    case Kind::integer: return {Kind::integer, static_cast<std::uint64_t>(cell.integer)};
    case Kind::real: {
      if (!std::isfinite(cell.real)) return {};
      std::uint64_t bits;
      std::memcpy(&bits, &cell.real, 8);
      return {Kind::real, bits};
    }
    default: return {};
  }
}

bool same_value(const Field& a, const Field& b) {
  if (a.kind == Kind::text || b.kind == Kind::text) {
    return a.kind == b.kind && a.text_size == b.text_size && (a.text_data == b.text_data || a.text() == b.text());
  }
  const Slot x = plain_slot(a), y = plain_slot(b);
  return x.kind == y.kind && x.value == y.value;
}

// The texts of a record, each once, numbered in order of first use.
class Text_table {
 public:
  Slot slot_of(const Field& cell) {
    if (cell.kind != Kind::text) return plain_slot(cell);
    const std::string_view text = cell.text();
    auto [entry, added] = numbers_.try_emplace(text, texts_.size());
    if (added) texts_.push_back(text);
    return {Kind::text, entry->second};
  }
  const std::vector<std::string_view>& texts() const { return texts_; }

 private:
  std::unordered_map<std::string_view, std::uint64_t> numbers_;
  std::vector<std::string_view> texts_;
};

// How a column is written: a layout byte, then, for a column of fields of
// mixed kinds, their kind bytes and eight-byte slots; for a column of
// integers or of texts alone, the width w (1 to 8) and a base, then each
// slot less the base in w bytes, and seven zero bytes.
struct Column_form {
  Kind uniform = Kind::null;  // integer or text; null for a column of mixed kinds
  unsigned width = 8;
  std::uint64_t base = 0;

  std::size_t bytes(std::size_t count) const { return uniform == Kind::null ? 1 + 9 * count : 10 + width * count + 7; }
};

// Finds the form of a column from its slots.
class Column_stats {
 public:
  void add(Slot slot) {
    if (count_++ == 0) {
      kind_ = slot.kind;
      min_ = max_ = slot.value;
    } else if (slot.kind != kind_) {
      kind_ = Kind::null;
    }
    const bool below = kind_ == Kind::integer ? static_cast<std::int64_t>(slot.value) < static_cast<std::int64_t>(min_)
                                              : slot.value < min_;
    const bool above = kind_ == Kind::integer ? static_cast<std::int64_t>(slot.value) > static_cast<std::int64_t>(max_)
                                              : slot.value > max_;
    if (below) min_ = slot.value;
    if (above) max_ = slot.value;
  }
  Column_form form() const {
    if (count_ == 0 || (kind_ != Kind::integer && kind_ != Kind::text)) return {};
    const std::uint64_t range = max_ - min_;
    unsigned width = 1;
    while (width < 8 && (range >> (8 * width)) != 0) ++width;
    return {kind_, width, min_};
  }

 private:
  std::size_t count_ = 0;
  Kind kind_ = Kind::null;
  std::uint64_t min_ = 0, max_ = 0;
};

// Writes one column of `count` fields in `form` from `at`, field by field.
class Column_writer {
 public:
  Column_writer(char* at, std::size_t count, Column_form form) : form_(form) {
    *at = static_cast<char>(form.uniform);
    if (form.uniform == Kind::null) {
      kinds_ = at + 1;
      slots_ = kinds_ + count;
    } else {
      at[1] = static_cast<char>(form.width);
      std::memcpy(at + 2, &form.base, 8);
      slots_ = at + 10;
    }
  }

  void put(std::size_t i, Slot slot) {
    if (form_.uniform == Kind::null) {
      kinds_[i] = static_cast<char>(slot.kind);
      std::memcpy(slots_ + 8 * i, &slot.value, 8);
    } else {
      const std::uint64_t offset = slot.value - form_.base;
      std::memcpy(slots_ + form_.width * i, &offset, form_.width);
    }
  }

 private:
  Column_form form_;
  char* kinds_ = nullptr;
  char* slots_ = nullptr;
};

// The list's order jumps across the rows, and a row waited for costs more
// than writing it: rows are loaded into the cache this many rows ahead.
constexpr std::size_t prefetch_distance = 8;

void prefetch(std::span<const Field> row) { base::prefetch(row.data(), row.size_bytes()); }

void put_u64(char*& at, std::uint64_t value) {
  std::memcpy(at, &value, 8);
  at += 8;
}

}  // namespace

std::string write_store_binary(const Rows& history_data, const std::optional<Rows>& search_word) {
  if (history_data.columns != visit_fields || (search_word && search_word->columns != search_fields)) {
    throw std::invalid_argument("rows of the wrong width for a store record");
  }
  // First the runs, the texts and the forms of the columns, which size the record.
  constexpr std::size_t row_fields = visit_fields - run_fields;
  const std::size_t rows = history_data.size();
  Text_table texts;
  std::vector<std::array<Slot, run_fields>> runs;
  std::vector<std::uint64_t> run_sizes;
  std::array<Column_stats, run_fields> run_stats;
  std::array<Column_stats, row_fields> row_stats;
  std::span<const Field> previous;
  for (std::size_t r = 0; r < rows; ++r) {
    if (r + prefetch_distance < rows) prefetch(history_data.row(r + prefetch_distance));
    const auto row = history_data.row(r);
    bool same_run = !previous.empty();
    for (std::size_t f = 0; f < run_fields && same_run; ++f) same_run = same_value(row[f], previous[f]);
    if (same_run) {
      ++run_sizes.back();
    } else {
      auto& page = runs.emplace_back();
      for (std::size_t f = 0; f < run_fields; ++f) run_stats[f].add(page[f] = texts.slot_of(row[f]));
      run_sizes.push_back(1);
    }
    for (std::size_t f = run_fields; f < visit_fields; ++f) {
      row_stats[f - run_fields].add(texts.slot_of(row[f]));
    }
    previous = row;
  }
  const std::size_t searches = search_word ? search_word->size() : 0;
  std::array<Column_stats, search_fields> search_stats;
  for (std::size_t r = 0; r < searches; ++r) {
    const auto row = search_word->row(r);
    for (std::size_t f = 0; f < search_fields; ++f) search_stats[f].add(texts.slot_of(row[f]));
  }

  std::size_t size = magic.size() + 8 + texts.texts().size() * 8 + 16 + runs.size() * 8 + 1;
  for (std::string_view text : texts.texts()) size += text.size();
  for (const Column_stats& stats : run_stats) size += stats.form().bytes(runs.size());
  for (const Column_stats& stats : row_stats) size += stats.form().bytes(rows);
  if (search_word) {
    size += 8;
    for (const Column_stats& stats : search_stats) size += stats.form().bytes(searches);
  }
  // Written once from end to end: on huge pages, zeroing it first costs a
  // fault per 2 MiB instead of one per 4 KiB.
  std::string out;
  out.reserve(size);
  base::advise_huge_pages(out.data(), size);
  out.resize(size);
  char* at = out.data();
  std::memcpy(at, magic.data(), magic.size());
  at += magic.size();
  put_u64(at, texts.texts().size());
  std::uint64_t end = 0;
  for (std::string_view text : texts.texts()) put_u64(at, end += text.size());
  for (std::string_view text : texts.texts()) {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  }
  put_u64(at, runs.size());
  put_u64(at, rows);
  for (std::uint64_t run_size : run_sizes) put_u64(at, run_size);
  for (std::size_t f = 0; f < run_fields; ++f) {
    const Column_form form = run_stats[f].form();
    Column_writer writer(at, runs.size(), form);
    for (std::size_t i = 0; i < runs.size(); ++i) writer.put(i, runs[i][f]);
    at += form.bytes(runs.size());
  }
  std::vector<Column_writer> row_writers;
  for (const Column_stats& stats : row_stats) {
    row_writers.emplace_back(at, rows, stats.form());
    at += stats.form().bytes(rows);
  }
  for (std::size_t r = 0; r < rows; ++r) {
    if (r + prefetch_distance < rows) prefetch(history_data.row(r + prefetch_distance));
    const auto row = history_data.row(r);
    for (std::size_t f = run_fields; f < visit_fields; ++f) {
      row_writers[f - run_fields].put(r, texts.slot_of(row[f]));
    }
  }
  *at++ = static_cast<char>(search_word ? 1 : 0);
  if (search_word) {
    put_u64(at, searches);
    for (std::size_t f = 0; f < search_fields; ++f) {
      const Column_form form = search_stats[f].form();
      Column_writer writer(at, searches, form);
      for (std::size_t r = 0; r < searches; ++r) writer.put(r, texts.slot_of(search_word->row(r)[f]));
      at += form.bytes(searches);
    }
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
    const unsigned char layout = byte();
    if (layout == static_cast<unsigned char>(Kind::integer) || layout == static_cast<unsigned char>(Kind::text)) {
      const unsigned width = byte();
      if (width < 1 || width > 8) throw Bad_store_record();
      const std::uint64_t base = u64();
      const char* slots = take(count, width);
      take(7, 1);
      const Column column(static_cast<Kind>(layout), width, base, slots, texts);
      if (layout == static_cast<unsigned char>(Kind::text)) {
        for (std::size_t i = 0; i < count; ++i) {
          if (column.slot(i) >= texts.count) throw Bad_store_record();
        }
      }
      return column;
    }
    if (layout != static_cast<unsigned char>(Kind::null)) throw Bad_store_record();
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
    if (end < begin || end > total || end - begin > std::numeric_limits<std::uint32_t>::max() ||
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

void put_field(std::string& out, const Field& field) {
  switch (field.kind) {
    case Kind::null: out += "null"; return;
    case Kind::integer: base::append_json_number(out, field.integer); return;
    // A real reads back as a real, never as an integer.
    case Kind::real: base::append_json_real(out, field.real); return;
    case Kind::text: base::append_json_string(out, field.text()); return;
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
      put_row(out,
              {visits.id[run], visits.url[run], visits.title[run], visits.last_visit_time[run], visits.visit_count[run],
               visits.visit_time[row], visits.from_visit[row], visits.transition[row], visits.visit_duration[row]});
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
    base::append_json_string(out, error_marker);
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
  Field& cell = rows.cells.emplace_back();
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
      cell = Field::of_text(rows.texts->add(text));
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

}  // namespace

std::optional<Store_record> read_store_json(const simdjson::padded_string_view& json) {
  if (base::is_json_null(json)) return std::nullopt;

  ondemand::parser parser;
  ondemand::document document = get(parser.iterate(json));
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
