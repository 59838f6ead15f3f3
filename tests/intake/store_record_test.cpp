#include "store_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "intake_test_support.h"

namespace {

using namespace std::string_view_literals;

constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

// Builds Rows cell by cell, as the reader does.
struct Rows_builder {
  Rows rows;
  explicit Rows_builder(std::size_t columns) { rows.columns = columns; }
  Rows_builder& null() {
    rows.cells.emplace_back();
    return *this;
  }
  Rows_builder& integer(std::int64_t value) {
    Cell& cell = rows.cells.emplace_back();
    cell.kind = Kind::integer;
    cell.integer = value;
    return *this;
  }
  Rows_builder& real(double value) {
    Cell& cell = rows.cells.emplace_back();
    cell.kind = Kind::real;
    cell.real = value;
    return *this;
  }
  Rows_builder& text(std::string_view value) {
    Cell& cell = rows.cells.emplace_back();
    cell.kind = Kind::text;
    cell.text_offset = rows.text.size();
    cell.text_size = static_cast<std::uint32_t>(value.size());
    rows.text += value;
    return *this;
  }
};

void expect_integer(const Field& field, std::int64_t value) {
  EXPECT_EQ(field.kind, Kind::integer);
  EXPECT_EQ(field.integer, value);
}
void expect_real(const Field& field, double value) {
  EXPECT_EQ(field.kind, Kind::real);
  EXPECT_EQ(field.real, value);
  EXPECT_EQ(std::signbit(field.real), std::signbit(value));
}
void expect_text(const Field& field, std::string_view value) {
  EXPECT_EQ(field.kind, Kind::text);
  EXPECT_EQ(field.text(), value);
}

TEST(WriteStoreRecord, WritesRowsAsArraysOfJsonValues) {
  Rows_builder visits(9);
  visits.integer(7).text("a\"b\\c\n\x01\x7f").null().integer(-5).integer(0).real(2.5).real(1e300).real(1.0).real(-0.0);
  visits.integer(8).text("").null().null().null().real(INFINITY).real(NAN).real(0.1).integer(int64_min);
  Rows_builder terms(4);
  terms.integer(1).text("中文").null().integer(int64_max);

  EXPECT_EQ(write_store_record(visits.rows, terms.rows),
            R"({"history_data":[[7,"a\"b\\c\n\u0001)" "\x7f" R"(",null,-5,0,2.5,1e+300,1.0,-0.0],)"
            R"([8,"",null,null,null,null,null,0.1,-9223372036854775808]],)"
            R"("search_word":[[1,"中文",null,9223372036854775807]]})");
  EXPECT_EQ(write_store_record(Rows_builder(9).rows, std::nullopt), R"({"history_data":[],"search_word":"error"})");
}

TEST(StoreRecord, ReadsBackWhatWasWritten) {
  const std::string_view texts[] = {"quote\" backslash\\ slash/", "controls \b\f\n\r\t\x01\x1f", "nul \0 byte"sv,
                                    "中文标题", "emoji 🥌😀", ""};
  Rows_builder visits(9);
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    visits.integer(static_cast<std::int64_t>(i)).text(texts[i]).text(texts[std::size(texts) - 1 - i]);
    visits.integer(int64_max).integer(int64_min).integer(13'300'000'000'000'001).null().integer(805306368).real(1.5);
  }
  Rows_builder terms(4);
  terms.integer(9).text("term").null().null();
  terms.null().text("中文 \"x\"").text("https://www.google.com/search?q=%E4").integer(-1);

  const Padded_json json(write_store_record(visits.rows, terms.rows));
  const auto record = read_store_record(json.view());
  ASSERT_TRUE(record);
  ASSERT_EQ(record->history_data.size(), std::size(texts));
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    const Visit_row& row = record->history_data[i];
    expect_integer(row.id, static_cast<std::int64_t>(i));
    expect_text(row.url, texts[i]);
    expect_text(row.title, texts[std::size(texts) - 1 - i]);
    expect_integer(row.visit_time, 13'300'000'000'000'001);
    expect_real(row.visit_duration, 1.5);
  }
  ASSERT_TRUE(record->search_word);
  ASSERT_EQ(record->search_word->size(), 2u);
  expect_text((*record->search_word)[0].term, "term");
  EXPECT_EQ((*record->search_word)[0].url.kind, Kind::null);
  expect_text((*record->search_word)[1].term, "中文 \"x\"");
  expect_text((*record->search_word)[1].url, "https://www.google.com/search?q=%E4");
}

TEST(WriteStoreRecord, WritesTheRowsInTheListOrder) {
  Rows_builder visits(9);
  for (int id : {10, 20, 30}) visits.integer(id).text("u").null().null().null().integer(id).null().null().null();
  visits.rows.order = {2, 0, 1};
  EXPECT_EQ(write_store_record(visits.rows, std::nullopt),
            R"({"history_data":[[30,"u",null,null,null,30,null,null,null],[10,"u",null,null,null,10,null,null,null],)"
            R"([20,"u",null,null,null,20,null,null,null]],"search_word":"error"})");
}

// Texts are scanned a word of eight bytes at a time: each character that
// needs escaping, and some that do not, at every place in and across words.
TEST(StoreRecord, EscapesEveryCharacterAtEveryPlace) {
  const std::string_view characters[] = {"\"", "\\", "\n", "\x01", "\x1f", " ", "\x7f", "é", "中"};
  std::vector<std::string> texts;
  Rows_builder visits(9);
  for (std::string_view c : characters) {
    for (std::size_t at = 0; at < 20; ++at) {
      texts.push_back(std::string(at, 'a') + std::string(c) + std::string(19 - at, 'b') + std::string(c));
      visits.integer(1).text(texts.back()).null().null().null().integer(1).null().null().null();
    }
  }
  const Padded_json json(write_store_record(visits.rows, std::nullopt));
  const auto record = read_store_record(json.view());
  ASSERT_TRUE(record);
  ASSERT_EQ(record->history_data.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) expect_text(record->history_data[i].url, texts[i]);
}

TEST(StoreRecord, ReadsBackRealsAsRealsAndTheErrorMarker) {
  Rows_builder visits(9);
  for (double value : {1.0, -0.0, 0.1, 5e-324, 1.7976931348623157e308, -2.5e-10}) {
    visits.real(value).null().null().null().null().real(value).null().null().real(value);
  }
  const Padded_json json(write_store_record(visits.rows, std::nullopt));
  const auto record = read_store_record(json.view());
  ASSERT_TRUE(record);
  ASSERT_EQ(record->history_data.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const double value = visits.rows.row(i)[0].real;
    expect_real(record->history_data[i].id, value);
    expect_real(record->history_data[i].visit_time, value);
    EXPECT_EQ(record->history_data[i].url.kind, Kind::null);
  }
  EXPECT_FALSE(record->search_word);
}

void expect_same_field(const Field& made, const Field& read) {
  EXPECT_EQ(made.kind, read.kind);
  if (made.kind != read.kind) return;
  switch (made.kind) {
    case Kind::integer: EXPECT_EQ(made.integer, read.integer); break;
    case Kind::real:
      EXPECT_EQ(made.real, read.real);
      EXPECT_EQ(std::signbit(made.real), std::signbit(read.real));
      break;
    case Kind::text: EXPECT_EQ(made.text(), read.text()); break;
    case Kind::null: break;
  }
}

// An upload hands the record it built straight to the reports of its own
// request; they must see what they would see once the page sends it back.
TEST(StoreRecordOf, EqualsTheRecordReadBackFromItsText) {
  Rows_builder visits(9);
  visits.integer(7).text("a\"b\\c\n\x01").null().integer(-5).integer(0).real(2.5).real(1e300).real(1.0).real(-0.0);
  visits.integer(8).text("").text("中文").null().null().real(INFINITY).real(NAN).real(0.1).integer(int64_min);
  visits.null().real(-INFINITY).integer(int64_max).null().null().integer(13'300'000'000'000'001).null().null().null();
  visits.rows.order = {2, 0, 1};
  Rows_builder terms(4);
  terms.integer(1).text("中文").null().integer(int64_max);
  terms.real(NAN).text("").text("https://www.bing.com/search?q=x").real(0.5);

  for (const bool with_searches : {true, false}) {
    auto history = std::make_shared<const Rows>(visits.rows);
    auto searches = std::make_shared<const std::optional<Rows>>(with_searches ? std::optional(terms.rows) : std::nullopt);
    const Padded_json json(write_store_record(*history, *searches));
    const auto read = read_store_record(json.view());
    const Store_record made = store_record_of(history, searches);
    history.reset();
    searches.reset();  // the record keeps the rows alive

    ASSERT_TRUE(read);
    ASSERT_EQ(made.history_data.size(), read->history_data.size());
    for (std::size_t i = 0; i < made.history_data.size(); ++i) {
      const Visit_row &a = made.history_data[i], &b = read->history_data[i];
      for (auto field : {&Visit_row::id, &Visit_row::url, &Visit_row::title, &Visit_row::visit_time,
                         &Visit_row::visit_duration}) {
        expect_same_field(a.*field, b.*field);
      }
    }
    ASSERT_EQ(made.search_word.has_value(), with_searches);
    ASSERT_EQ(read->search_word.has_value(), with_searches);
    if (!with_searches) continue;
    ASSERT_EQ(made.search_word->size(), read->search_word->size());
    for (std::size_t i = 0; i < made.search_word->size(); ++i) {
      expect_same_field((*made.search_word)[i].term, (*read->search_word)[i].term);
      expect_same_field((*made.search_word)[i].url, (*read->search_word)[i].url);
    }
  }
}

TEST(ReadStoreRecord, TextsOfAnEarlierRecordStayValid) {
  Rows_builder first(9), second(9);
  first.integer(1).text("first url").text("first title").null().null().integer(1).null().null().integer(1);
  second.integer(2).text("second url").text("second title").null().null().integer(2).null().null().integer(2);
  const Padded_json first_json(write_store_record(first.rows, std::nullopt));
  const Padded_json second_json(write_store_record(second.rows, std::nullopt));

  const auto a = read_store_record(first_json.view());
  const auto b = read_store_record(second_json.view());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->history_data[0].url.text(), "first url");
  EXPECT_EQ(b->history_data[0].url.text(), "second url");
}

class NoRecord : public testing::TestWithParam<const char*> {};

TEST_P(NoRecord, GivesNoValue) {
  const Padded_json json(GetParam());
  EXPECT_FALSE(read_store_record(json.view()));
}

INSTANTIATE_TEST_SUITE_P(Values, NoRecord, testing::Values("null", " null\n", "{}", " { }\t"));

struct Malformed {
  const char* what;
  const char* json;
};

void PrintTo(const Malformed& malformed, std::ostream* out) { *out << malformed.what; }

class MalformedRecord : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedRecord, IsRejected) {
  const Padded_json json(GetParam().json);
  EXPECT_THROW(read_store_record(json.view()), Bad_store_record);
}

#define ROW9 "[1,\"u\",\"t\",0,0,5,0,0,1]"
#define ROW4 "[1,\"term\",\"u\",0]"

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedRecord,
    testing::Values(
        Malformed{"empty", ""}, Malformed{"blank", "  "}, Malformed{"array", "[]"}, Malformed{"number", "1"},
        Malformed{"error_text", "\"error\""}, Malformed{"boolean", "true"}, Malformed{"null_junk", "nullx"},
        Malformed{"two_nulls", "null null"},
        Malformed{"trailing_brace", "{\"history_data\":[],\"search_word\":[]}}"},
        Malformed{"trailing_value", "{\"history_data\":[],\"search_word\":[]} 1"},
        Malformed{"trailing_object", "{}{}"},
        Malformed{"short_visit_row", "{\"history_data\":[[1,2,3]],\"search_word\":[]}"},
        Malformed{"long_visit_row", "{\"history_data\":[[1,\"u\",\"t\",0,0,5,0,0,1,0]],\"search_word\":[]}"},
        Malformed{"short_search_row", "{\"history_data\":[],\"search_word\":[[1,\"term\",\"u\"]]}"},
        Malformed{"long_search_row", "{\"history_data\":[],\"search_word\":[[1,\"term\",\"u\",0,0]]}"},
        Malformed{"row_not_array", "{\"history_data\":[1],\"search_word\":[]}"},
        Malformed{"nested_array", "{\"history_data\":[[1,[2],\"t\",0,0,5,0,0,1]],\"search_word\":[]}"},
        Malformed{"nested_object", "{\"history_data\":[],\"search_word\":[[1,{},\"u\",0]]}"},
        Malformed{"boolean_field", "{\"history_data\":[[true,\"u\",\"t\",0,0,5,0,0,1]],\"search_word\":[]}"},
        Malformed{"unread_boolean_field", "{\"history_data\":[[1,\"u\",\"t\",false,0,5,0,0,1]],\"search_word\":[]}"},
        Malformed{"bad_literal", "{\"history_data\":[[1,\"u\",\"t\",nul,0,5,0,0,1]],\"search_word\":[]}"},
        Malformed{"bad_number", "{\"history_data\":[[1,\"u\",\"t\",01,0,5,0,0,1]],\"search_word\":[]}"},
        Malformed{"int_2_to_64", "{\"history_data\":[[18446744073709551616,\"u\",\"t\",0,0,5,0,0,1]],\"search_word\":[]}"},
        Malformed{"int_2_to_63", "{\"history_data\":[],\"search_word\":[[9223372036854775808,\"term\",\"u\",0]]}"},
        Malformed{"int_below_min", "{\"history_data\":[[-9223372036854775809,\"u\",\"t\",0,0,5,0,0,1]],\"search_word\":[]}"},
        Malformed{"missing_search_word", "{\"history_data\":[" ROW9 "]}"},
        Malformed{"missing_history_data", "{\"search_word\":[" ROW4 "]}"},
        Malformed{"duplicate_member", "{\"history_data\":[],\"search_word\":[],\"history_data\":[]}"},
        Malformed{"unknown_member", "{\"history_data\":[],\"search_word\":[],\"extra\":1}"},
        Malformed{"history_data_error", "{\"history_data\":\"error\",\"search_word\":[]}"},
        Malformed{"other_marker", "{\"history_data\":[],\"search_word\":\"errors\"}"},
        Malformed{"lists_as_objects", "{\"history_data\":{},\"search_word\":{}}"},
        Malformed{"truncated_row", "{\"history_data\":[[1,\"u\""},
        Malformed{"truncated_record", "{\"history_data\":[" ROW9 "],\"search_word\":[" ROW4},
        Malformed{"invalid_utf8", "{\"history_data\":[[1,\"\xC3\x28\",\"t\",0,0,5,0,0,1]],\"search_word\":[]}"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
