/*
 * Tests the store record, which holds a visit list and an optional search list. write_store_binary
 * turns Rows into bytes, read_store_binary reads them into a Store_record, and write_store_json
 * and read_store_json carry that record as JSON. Most tests go from Rows to binary, to a read
 * record, to JSON, and require JSON read back to give the very same bytes. A read visit list
 * groups a page's rows into runs. The five page fields are indexed by run and the four visit
 * fields by row. Malformed bytes or JSON throw Bad_store_record, while JSON "null" or "{}" give no
 * record.
 */
#include "store_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "intake_test_support.h"

namespace {

using namespace std::string_view_literals;

constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

// Builds Rows cell by cell, as the reader does.
struct Rows_builder {
  // cells is flat and row-major, so each row adds exactly columns cells; the tests rely on callers
  // adding whole rows.
  Rows rows;
  explicit Rows_builder(std::size_t columns) { rows.columns = columns; }
  Rows_builder& null() {
    rows.cells.emplace_back();
    return *this;
  }
  Rows_builder& integer(std::int64_t value) {
    rows.cells.push_back(Field::of_integer(value));
    return *this;
  }
  Rows_builder& real(double value) {
    rows.cells.push_back(Field::of_real(value));
    return *this;
  }
  Rows_builder& text(std::string_view value) {
    // The text goes into the rows' text store, and the cell refers to the stored copy.
    rows.cells.push_back(Field::of_text(rows.texts->add(value)));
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
  // -0.0 == 0.0 is true, so the sign is checked on its own.
  EXPECT_EQ(std::signbit(field.real), std::signbit(value));
}
void expect_text(const Field& field, std::string_view value) {
  EXPECT_EQ(field.kind, Kind::text);
  EXPECT_EQ(field.text(), value);
}

// The JSON form of the record that the rows make, through the binary form.
std::string json_of(const Rows& visits, const std::optional<Rows>& searches) {
  // Routing through the binary form makes every JSON test exercise the binary writer and reader as
  // well.
  const std::string binary = write_store_binary(visits, searches);
  return write_store_json(read_store_binary(binary));
}

TEST(StoreRecord, WritesRowsAsArraysOfJsonValues) {
  Rows_builder visits(9);
  visits.integer(7).text("a\"b\\c\n\x01\x7f").null().integer(-5).integer(0).real(2.5).real(1e300).real(1.0).real(-0.0);
  // Infinity and NaN come out as null, 0.1 in its shortest form, and int64 min exactly.
  visits.integer(8).text("").null().null().null().real(INFINITY).real(NAN).real(0.1).integer(int64_min);
  Rows_builder terms(4);
  terms.integer(1).text("中文").null().integer(int64_max);

  EXPECT_EQ(json_of(visits.rows, terms.rows), R"({"history_data":[[7,"a\"b\\c\n\u0001)"
                                              "\x7f"
                                              R"(",null,-5,0,2.5,1e+300,1.0,-0.0],)"
                                              R"([8,"",null,null,null,null,null,0.1,-9223372036854775808]],)"
                                              R"("search_word":[[1,"中文",null,9223372036854775807]]})");
  // A missing search list is written as the text "error"; an empty one as [].
  EXPECT_EQ(json_of(Rows_builder(9).rows, std::nullopt), R"({"history_data":[],"search_word":"error"})");
  EXPECT_EQ(json_of(Rows_builder(9).rows, Rows_builder(4).rows), R"({"history_data":[],"search_word":[]})");
}

TEST(StoreRecord, WritesTheRowsInTheListOrder) {
  Rows_builder visits(9);
  for (int id : {10, 20, 30}) visits.integer(id).text("u").null().null().null().integer(id).null().null().null();
  // order lists row indexes in list order, so {2, 0, 1} writes the rows with ids 30, 10 and 20.
  visits.rows.order = {2, 0, 1};
  EXPECT_EQ(json_of(visits.rows, std::nullopt),
            R"({"history_data":[[30,"u",null,null,null,30,null,null,null],[10,"u",null,null,null,10,null,null,null],)"
            R"([20,"u",null,null,null,20,null,null,null]],"search_word":"error"})");
}

// Records that the two forms must carry alike.
std::vector<std::pair<Rows, std::optional<Rows>>> records() {
  std::vector<std::pair<Rows, std::optional<Rows>>> made;
  // The sv suffix keeps the embedded NUL byte in its text; a plain literal would end there.
  const std::string_view texts[] = {
      "quote\" backslash\\ slash/", "controls \b\f\n\r\t\x01\x1f", "nul \0 byte"sv, "中文标题", "emoji 🥌😀", ""};
  Rows_builder visits(9);
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    // The title takes the texts in reverse, so url and title differ on most rows.
    visits.integer(static_cast<std::int64_t>(i)).text(texts[i]).text(texts[std::size(texts) - 1 - i]);
    visits.integer(int64_max).integer(int64_min).integer(13'300'000'000'000'001).null().integer(805306368).real(1.5);
  }
  // Runs of one page, then the same page id with other texts, and pages whose
  // first five fields are null, reals or mixed.
  for (int i = 0; i < 3; ++i)
    visits.integer(40).text("u").text("t").integer(1).integer(3).integer(i).null().null().null();
  // Page 40's three equal rows share one run, and the changed title here starts a new one. The
  // next row's url and the following return to "u" and "t" each start another, giving 4 runs for
  // page 40.
  visits.integer(40).text("u").text("other title").integer(1).integer(3).integer(3).null().null().null();
  visits.integer(40).text("other url").text("t").integer(1).integer(3).integer(4).null().null().null();
  visits.integer(40).text("u").text("t").integer(1).integer(3).integer(5).null().null().null();
  // The two all-null rows form one run.
  for (int i = 0; i < 2; ++i) visits.null().null().null().null().null().null().null().null().null();
  // The ids 0.0 and -0.0 yield two runs, so zeros of opposite sign are kept apart.
  for (double first : {0.0, -0.0}) {
    // 5e-324 is the smallest subnormal double and 1.7976931348623157e308 the largest finite one.
    visits.real(first).real(-0.0).real(5e-324).real(1.7976931348623157e308).real(-2.5e-10);
    visits.integer(0).text("x").null().real(0.1);
  }
  Rows_builder terms(4);
  terms.integer(9).text("term").null().null();
  // The search rows cover a null url_id, multibyte and quoted text, an empty text and a real time.
  terms.null().text("中文 \"x\"").text("https://www.google.com/search?q=%E4").integer(-1);
  terms.integer(9).text("").text("").real(2.0);
  made.emplace_back(visits.rows, terms.rows);
  made.emplace_back(visits.rows, std::nullopt);
  // Empty lists, with and without a search list, must carry as well as full ones.
  made.emplace_back(Rows_builder(9).rows, Rows_builder(4).rows);
  made.emplace_back(Rows_builder(9).rows, std::nullopt);
  made.emplace_back(Rows_builder(9).rows, terms.rows);
  return made;
}

// The JSON form defines the value: a record read from its JSON text has the
// very bytes of its binary form, and the binary form reads back as that text.
TEST(StoreRecord, BothFormsCarryTheSameValue) {
  for (const auto& [visits, searches] : records()) {
    const std::string binary = write_store_binary(visits, searches);
    const std::string json = write_store_json(read_store_binary(binary));
    const Padded_json padded(json);
    const auto read = read_store_json(padded.view());
    ASSERT_TRUE(read);
    // owner holds the bytes of the record read from JSON, and they must equal the binary form
    // exactly.
    EXPECT_EQ(*read->owner, binary) << json;
    EXPECT_EQ(write_store_json(*read), json);
  }
}

TEST(StoreRecord, ReadsFieldsInPlace) {
  const auto [visits, searches] = records().front();
  const std::string binary = write_store_binary(visits, searches);
  const Store_record record = read_store_binary(binary);
  const Visit_list& list = record.history_data;
  ASSERT_EQ(list.size(), visits.size());
  std::size_t row = 0;
  // Each run covers run_size(run) consecutive rows, so run fields come from list.*[run] and visit
  // fields from list.*[row].
  for (std::size_t run = 0; run < list.run_count; ++run) {
    for (std::size_t end = row + list.run_size(run); row < end; ++row) {
      const auto cells = visits.row(row);
      const Field fields[] = {list.id[run],
                              list.url[run],
                              list.title[run],
                              list.last_visit_time[run],
                              list.visit_count[run],
                              list.visit_time[row],
                              list.from_visit[row],
                              list.transition[row],
                              list.visit_duration[row]};
      for (std::size_t f = 0; f < 9; ++f) {
        const Field& cell = cells[f];
        switch (cell.kind) {
          case Kind::null: EXPECT_EQ(fields[f].kind, Kind::null); break;
          case Kind::integer: expect_integer(fields[f], cell.integer); break;
          case Kind::real: expect_real(fields[f], cell.real); break;
          case Kind::text: expect_text(fields[f], cell.text()); break;
        }
      }
    }
  }
  // Every row is reached, so the run sizes add up to the row count: 6 runs for ids 0 to 5, 4 for
  // page 40, 1 for the nulls and 2 for the zeros.
  EXPECT_EQ(row, visits.size());
  // Rows of one page with equal texts share a run; other texts make a new one.
  EXPECT_EQ(list.run_count, 6u + 4u + 1u + 2u);
  ASSERT_TRUE(record.search_word);
  ASSERT_EQ(record.search_word->size(), 3u);
  expect_text(record.search_word->term[1], "中文 \"x\"");
  expect_text(record.search_word->url[1], "https://www.google.com/search?q=%E4");
  // Row 0's url is null because its term row was built with a null url.
  EXPECT_EQ(record.search_word->url[0].kind, Kind::null);
  expect_real(record.search_word->last_visit_time[2], 2.0);
}

// Each distinct text is written once.
TEST(StoreRecord, KeepsEachTextOnce) {
  Rows_builder visits(9);
  const std::string url(1000, 'u');
  for (int i = 0; i < 100; ++i) visits.integer(i).text(url).text(url).null().null().integer(i).null().null().null();
  // If each text were stored per row, 200 copies of 1000 bytes would be about 200,000 bytes. The
  // bound of 1000 + 100 * 100 = 11,000 allows only the one copy and about 100 bytes a row.
  EXPECT_LT(write_store_binary(visits.rows, std::nullopt).size(), url.size() + 100 * 100);
}

TEST(ReadStoreJson, TextsOfAnEarlierRecordStayValid) {
  Rows_builder first(9), second(9);
  first.integer(1).text("first url").text("first title").null().null().integer(1).null().null().integer(1);
  second.integer(2).text("second url").text("second title").null().null().integer(2).null().null().integer(2);
  const Padded_json first_json(json_of(first.rows, std::nullopt));
  const Padded_json second_json(json_of(second.rows, std::nullopt));

  // Reading the second record must not disturb the first: each record keeps its own bytes.
  const auto a = read_store_json(first_json.view());
  const auto b = read_store_json(second_json.view());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->history_data.url[0].text(), "first url");
  EXPECT_EQ(b->history_data.url[0].text(), "second url");
}

// The bytes of a small record, to be spoilt one way at a time.
std::string small_binary() {
  Rows_builder visits(9), terms(4);
  // Both rows share id, url and title, so they form one run of two rows.
  visits.integer(1).text("u").text("t").null().null().integer(5).null().null().real(1.5);
  visits.integer(1).text("u").text("t").null().null().integer(6).null().null().real(1.5);
  terms.integer(1).text("term").text("u").null();
  return write_store_binary(visits.rows, terms.rows);
}

// Offsets in small_binary(): magic 8, text count 8, three ends 24, texts
// "utterm" 6, runs 8, rows 8, one run size 8; the run columns id, url and
// title of one integer or text (18 bytes each), the two others null (10
// each); four row columns of two fields, 19 bytes each (visit time integers,
// two null columns, the reals of the duration); the search flag, search
// rows 8, the search columns.
constexpr std::size_t texts_at = 40, runs_at = 46, run_size_at = 62, id_column_at = 70, url_column_at = 88,
                      last_visit_column_at = 124, duration_column_at = 201, search_flag_at = 220, end_at = 293;

// at() throws std::out_of_range for an offset past the record instead of writing beyond it.
std::string with_byte(std::string bytes, std::size_t at, char value) {
  bytes.at(at) = value;
  return bytes;
}

// Writes the eight bytes in the machine's byte order.
std::string with_u64(std::string bytes, std::size_t at, std::uint64_t value) {
  std::memcpy(bytes.data() + at, &value, 8);
  return bytes;
}

TEST(ReadStoreBinary, RejectsEveryMalformedRecord) {
  const std::string good = small_binary();
  // The offsets work out as 8+8+24 = 40 for the texts and 40+6 = 46 for the runs. Runs and rows
  // then reach 62, and one run size reaches 70. The run columns of 18 bytes step 70, 88, 106, and
  // the two null ones of 10 bytes step 124, 134. The row columns of 19 bytes step 144, 163, 182,
  // 201, which puts the search flag at 220. These offsets hold only while the record is 293 bytes.
  ASSERT_EQ(good.size(), end_at);
  EXPECT_NO_THROW(read_store_binary(good));
  EXPECT_EQ(read_store_binary(good).history_data.run_count, 1u);

  // Every proper prefix, the empty one included, must be rejected.
  for (std::size_t size = 0; size < good.size(); ++size) {
    EXPECT_THROW(read_store_binary(good.substr(0, size)), Bad_store_record) << "cut to " << size;
  }
  // Texts "u", "t" and "term" end at 1, 2 and 6. Setting the first end to 3 makes the ends
  // decrease. Setting the row count to 3 against a single run of 2 leaves the sizes short of the
  // rows.
  const std::pair<const char*, std::string> cases[] = {
      {"trailing byte", good + '\0'},
      {"another magic", with_byte(good, 0, 'X')},
      {"another version", with_byte(good, 7, 2)},
      {"text count beyond the bytes", with_u64(good, 8, std::uint64_t{1} << 61)},
      {"text ends decreasing", with_u64(good, 16, 3)},
      {"a text ending past the texts", with_u64(good, 16, 1000)},
      {"text not UTF-8", with_byte(good, texts_at, '\xc3')},
      {"more runs than rows", with_u64(good, runs_at, 3)},
      {"a run of no rows", with_u64(good, run_size_at, 0)},
      {"run sizes short of the rows", with_u64(with_u64(good, runs_at + 8, 3), run_size_at, 2)},
      {"layout 4", with_byte(good, id_column_at, 4)},
      {"layout of reals alone", with_byte(good, id_column_at, 2)},
      {"width 0", with_byte(good, id_column_at + 1, 0)},
      {"width 9", with_byte(good, id_column_at + 1, 9)},
      {"text number beyond the texts", with_u64(good, url_column_at + 2, 3)},
      {"text number beyond 2^64", with_u64(good, url_column_at + 2, ~std::uint64_t{0})},
      {"kind 4", with_byte(good, last_visit_column_at + 1, 4)},
      {"null with a slot", with_u64(good, last_visit_column_at + 2, 1)},
      {"real not finite", with_u64(good, duration_column_at + 3, 0x7ff0000000000000)},
      {"search flag 2", with_byte(good, search_flag_at, 2)},
      {"search rows beyond the bytes", with_u64(good, search_flag_at + 1, 2)},
  };
  // Each case changes one thing in the good record, and its label is printed when it is not
  // rejected.
  for (const auto& [what, bytes] : cases) EXPECT_THROW(read_store_binary(bytes), Bad_store_record) << what;
}

class NoRecord : public testing::TestWithParam<const char*> {};

TEST_P(NoRecord, GivesNoValue) {
  const Padded_json json(GetParam());
  // Bare null and an empty object, with surrounding whitespace, mean no record rather than a bad
  // one.
  EXPECT_FALSE(read_store_json(json.view()));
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
  EXPECT_THROW(read_store_json(json.view()), Bad_store_record);
}

// A valid nine-field visit row and a valid four-field search row, used where a case needs a
// well-formed list.
#define ROW9 "[1,\"u\",\"t\",0,0,5,0,0,1]"
#define ROW4 "[1,\"term\",\"u\",0]"

// The cases are rejected for wrong shape, not only bad syntax. They include rows of the wrong
// length, nested values, booleans, integers outside int64, duplicate, unknown or missing members,
// "error" where only search_word allows it, trailing values and invalid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedRecord,
    testing::Values(
        Malformed{"empty", ""}, Malformed{"blank", "  "}, Malformed{"array", "[]"}, Malformed{"number", "1"},
        Malformed{"error_text", "\"error\""}, Malformed{"boolean", "true"}, Malformed{"null_junk", "nullx"},
        Malformed{"two_nulls", "null null"}, Malformed{"trailing_brace", "{\"history_data\":[],\"search_word\":[]}}"},
        Malformed{"trailing_value", "{\"history_data\":[],\"search_word\":[]} 1"}, Malformed{"trailing_object", "{}{}"},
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
        Malformed{"int_2_to_64",
                  "{\"history_data\":[[18446744073709551616,\"u\",\"t\",0,0,5,0,0,1]],\"search_word\":[]}"},
        Malformed{"int_2_to_63", "{\"history_data\":[],\"search_word\":[[9223372036854775808,\"term\",\"u\",0]]}"},
        Malformed{"int_below_min",
                  "{\"history_data\":[[-9223372036854775809,\"u\",\"t\",0,0,5,0,0,1]],\"search_word\":[]}"},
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
