// The store record: the visit list and the search list of one upload.
//
// The value is defined as JSON:
//   {"history_data":[[9 fields],...],"search_word":[[4 fields],...]}
// or "error" in place of the search list. Fields are integers, reals, UTF-8
// texts or null.
//
// The page keeps it in a compact binary form (codec `store_codec`) that only
// this unit writes and reads, and sends it back with every report request;
// the reports read their rows straight from those bytes. Each distinct text
// appears once; consecutive visit rows that share their first five fields
// (the fields of their page) share one entry of those fields, a run. All
// numbers are little-endian:
//
//   magic        "QVSTORE" and the version byte 1
//   text count   u64 T; then T u64 text ends (offsets past each text in the
//                text bytes, non-decreasing), then the text bytes (each text
//                valid UTF-8)
//   visit list   u64 runs R, u64 rows N; R u64 run sizes (each >= 1, summing
//                to N); five columns of R fields (visit row fields 1 to 5);
//                four columns of N fields (visit row fields 6 to 9)
//   search list  u8 0 (the error marker) or 1, then u64 rows S and four
//                columns of S fields
//
// A column of n fields starts with a layout byte. Layout 0, fields of mixed
// kinds: n kind bytes (0 null, 1 integer, 2 real, 3 text), then n eight-byte
// slots: the integer, the real's bits (finite), the text's number, or 0 for
// null. Layout 1 (integers alone) or 3 (texts alone): a width byte w (1 to
// 8), a u64 base, then each integer or text number less the base (mod 2^64)
// in w bytes, then seven zero bytes. Nothing may follow the search list.
// Equal records have equal bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "history_data.h"

namespace simdjson {
class padded_string_view;
}

// The name under which the binary form travels.
inline constexpr std::string_view store_codec = "quorvel-store-1";

// The texts of a record, in place.
struct Store_texts {
  const char* ends = nullptr;  // u64 each
  const char* bytes = nullptr;
  std::size_t count = 0;

  std::uint64_t end(std::size_t i) const {
    std::uint64_t value;
    std::memcpy(&value, ends + 8 * i, 8);
    return value;
  }
  std::string_view text(std::size_t i) const {
    const std::uint64_t begin = i ? end(i - 1) : 0;
    return {bytes + begin, static_cast<std::size_t>(end(i) - begin)};
  }
};

// One field position of a list, read in place: fields of mixed kinds, or
// integers or texts alone in narrower slots.
class Column {
 public:
  Column() = default;
  // Fields of mixed kinds: a kind byte and an eight-byte slot each.
  Column(const unsigned char* kinds, const char* slots, Store_texts texts)
      : kinds_(kinds), slots_(slots), texts_(texts) {}
  // Integers or texts alone (`uniform`): each slot less `base` in `width`
  // bytes, with seven readable bytes after the last.
  Column(Kind uniform, unsigned width, std::uint64_t base, const char* slots, Store_texts texts)
      : slots_(slots),
        texts_(texts),
        uniform_(uniform),
        width_(width),
        base_(base),
        mask_(width == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * width)) - 1) {}

  // The slot of field i of a column of integers or texts alone.
  std::uint64_t slot(std::size_t i) const {
    std::uint64_t offset;
    std::memcpy(&offset, slots_ + width_ * i, 8);
    return base_ + (offset & mask_);
  }

  Field operator[](std::size_t i) const {
    if (uniform_ == Kind::integer) return Field::of_integer(static_cast<std::int64_t>(slot(i)));
    if (uniform_ == Kind::text) return Field::of_text(texts_.text(slot(i)));
    std::uint64_t slot;
    std::memcpy(&slot, slots_ + 8 * i, 8);
    switch (static_cast<Kind>(kinds_[i])) {
      case Kind::integer: return Field::of_integer(static_cast<std::int64_t>(slot));
      case Kind::real: {
        double real;
        std::memcpy(&real, &slot, 8);
        return Field::of_real(real);
      }
      case Kind::text: return Field::of_text(texts_.text(slot));
      case Kind::null: break;
    }
    return Field{};
  }

 private:
  const unsigned char* kinds_ = nullptr;
  const char* slots_ = nullptr;
  Store_texts texts_;
  Kind uniform_ = Kind::null;
  unsigned width_ = 8;
  std::uint64_t base_ = 0, mask_ = ~std::uint64_t{0};
};

// The visit list: `size()` rows in list order, cut into runs of consecutive
// rows that share fields 1 to 5. Run r holds `run_size(r)` rows, following
// those of run r - 1.
struct Visit_list {
  std::size_t run_count = 0;
  std::size_t row_count = 0;
  const char* run_sizes = nullptr;  // u64 each
  // Per run: urls.id, urls.url, urls.title, urls.last_visit_time, urls.visit_count.
  Column id, url, title, last_visit_time, visit_count;
  // Per row: visits.visit_time, visits.from_visit, visits.transition, visits.visit_duration.
  Column visit_time, from_visit, transition, visit_duration;

  std::size_t size() const { return row_count; }
  std::size_t run_size(std::size_t run) const {
    std::uint64_t value;
    std::memcpy(&value, run_sizes + 8 * run, 8);
    return static_cast<std::size_t>(value);
  }
};

// The search list: keyword_search_terms.url_id, keyword_search_terms.term,
// urls.url, urls.last_visit_time per row.
struct Search_list {
  std::size_t row_count = 0;
  Column url_id, term, url, last_visit_time;

  std::size_t size() const { return row_count; }
};

// A record read in place. It points into the bytes it was read from, which
// must outlive it, or which `owner` keeps.
struct Store_record {
  Visit_list history_data;
  // No value when the record carries the error marker in place of the list.
  std::optional<Search_list> search_word;
  std::shared_ptr<const std::string> owner;
};

// Thrown for bytes or a JSON value that is not a store record of the shape
// above.
struct Bad_store_record : std::exception {
  const char* what() const noexcept override { return "bad store record"; }
};

// The binary form of the record: the visit list, and the search list or the
// error marker when `search_word` holds no value. A real that JSON cannot
// carry (infinite, not a number) is written as null, as in the JSON form.
std::string write_store_binary(const Rows& history_data, const std::optional<Rows>& search_word);

// Reads a record's binary form in place; throws Bad_store_record for bytes
// that are not one, whatever they hold. Checks every field, also those the
// reports do not read.
Store_record read_store_binary(std::string_view bytes);

// The JSON form of a record.
std::string write_store_json(const Store_record& record);

// Reads a store value sent as JSON. Gives no value for null and for an empty
// object (the store holds no record); throws Bad_store_record for anything
// else that is not a record. The record owns its bytes.
std::optional<Store_record> read_store_json(const simdjson::padded_string_view& json);
