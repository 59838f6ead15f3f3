// The store record: the visit list and the search list of one upload as the
// JSON value that the page keeps, written from the reader's rows and read back
// from the bytes that the page sends with every report request.
//
// On the wire: {"history_data":[[9 fields],...],"search_word":[[4 fields],...]}
// or "error" in place of the search list. Fields are integers, reals, UTF-8
// texts or null.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history_data.h"

// One field of a row read back from the page: `integer`, `real` or `text()`,
// as `kind` says. A text points into the decoded record and lives as long as
// the Store_record that holds it. Sixteen bytes, since a record of a million
// visits keeps five million fields, and each request decodes them afresh.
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

// The fields of a visit row that the reports read: the first (urls.id), second
// (urls.url), third (urls.title), sixth (visits.visit_time) and ninth
// (visits.visit_duration).
struct Visit_row {
  Field id;
  Field url;
  Field title;
  Field visit_time;
  Field visit_duration;
};

// The fields of a search row that the reports read: the second
// (keyword_search_terms.term) and third (urls.url).
struct Search_row {
  Field term;
  Field url;
};

struct Store_record {
  std::vector<Visit_row> history_data;
  // No value when the record carries the error marker in place of the list.
  std::optional<std::vector<Search_row>> search_word;
  // Owns the bytes that the texts of the rows point into.
  std::shared_ptr<const void> text_owner;
};

// Writes the record: the visit list, and the search list or the error marker
// when `search_word` holds no value.
std::string write_store_record(const Rows& history_data, const std::optional<Rows>& search_word);

// The record that read_store_record reads back from write_store_record's text,
// made straight from the rows, whose texts it points into and keeps alive.
Store_record store_record_of(std::shared_ptr<const Rows> history_data, std::shared_ptr<const std::optional<Rows>> search_word);

// Thrown by read_store_record for a value that is not a store record of the
// shape above (wrong kinds, rows of the wrong length, malformed JSON).
struct Bad_store_record : std::exception {
  const char* what() const noexcept override { return "bad store record"; }
};

// Reads the store value the page sent. `json` must have 64 readable bytes past
// its end. Gives no value for null and for an empty object (the store holds no
// record); throws Bad_store_record for anything else that is not a record.
// Every field is checked, also those the rows do not keep. The texts live in
// the parser that decoded them, which the record owns through text_owner. Once
// the record is gone the parser goes back to a small pool for the next record,
// so the process holds on to buffers about twice the size of the largest
// record it read.
std::optional<Store_record> read_store_record(std::string_view json);
