/*
 * Tests the two History readers, get_history_data for the nine-field visit list and
 * get_search_word for the four-field search list, and query_sqlite_db, which runs one statement on
 * a History file. Results are compared through show, which turns each cell into text that also
 * marks its kind, so an integer 3 and a real 3.0 never compare equal. The visit list is checked
 * against SQLite's own ORDER BY over all nine fields. The search list is checked against ORDER BY
 * of its first field, with ties kept in the engine's order. A reader reports failure as a false
 * result, while query_sqlite_db throws Sqlite_error, and tests of real files skip when their
 * folder is absent.
 */
#include "history_data.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "intake_test_support.h"

namespace {

// A cell as a short text that shows its kind: "null", "5", "2.5r", "'abc'".
std::string show(const Field& cell) {
  // Each Kind has a case that returns, so the "?" is reached only for a kind value outside the
  // enumeration.
  switch (cell.kind) {
    case Kind::null: return "null";
    case Kind::integer: return std::to_string(cell.integer);
    case Kind::real: {
      char buffer[40];
      // %.17g prints enough digits for any two distinct doubles to show differently, and the
      // trailing 'r' marks a real. For example, 2.5 shows as "2.5r" and 2^53 as
      // "9007199254740992r".
      std::snprintf(buffer, sizeof buffer, "%.17gr", cell.real);
      return buffer;
    }
    case Kind::text: return "'" + std::string(cell.text()) + "'";
  }
  return "?";
}

// Walks rows by index through row(r), building one vector of shown cells per row.
std::vector<std::vector<std::string>> show(const Rows& rows) {
  std::vector<std::vector<std::string>> shown;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    auto& row = shown.emplace_back();
    for (const Field& cell : rows.row(r)) row.push_back(show(cell));
  }
  return shown;
}

// Shows one column of every row; field must be below rows.columns.
std::vector<std::string> column(const Rows& rows, std::size_t field) {
  std::vector<std::string> values;
  for (std::size_t r = 0; r < rows.size(); ++r) values.push_back(show(rows.row(r)[field]));
  return values;
}

// The visit query with no ORDER BY; ordered() adds one for the comparisons, and the
// uncarriable-value tests run it as it stands.
constexpr std::string_view visit_statement =
    "SELECT urls.id, urls.url, urls.title, urls.last_visit_time, urls.visit_count, visits.visit_time, "
    "visits.from_visit, visits.transition, visits.visit_duration FROM urls, visits WHERE urls.id = visits.url;";

// Page 1's rows are ordered by visit_time and then by the later fields. A visit whose page is
// missing never appears, because the statement joins visits to urls.
TEST(GetHistoryData, SortsOnAllNineFieldsAndDropsVisitsWithoutTheirPage) {
  const auto visits = get_history_data(fixture("chrome.History"));
  ASSERT_TRUE(visits);
  const std::string a = "'https://a.example/'", b = "'https://b.example/'";
  const std::string a_time = "13300000000000020", b_time = "13300000000000050";
  // Page 1's visits at time 20 are told apart by from_visit, then transition,
  // then duration; page 2 has no title and sorts by visit time all the same.
  const std::vector<std::vector<std::string>> expected = {
      {"1", a, "'A'", a_time, "5", "10", "0", "0", "0"},    {"1", a, "'A'", a_time, "5", "20", "3", "2", "4"},
      {"1", a, "'A'", a_time, "5", "20", "3", "2", "9"},    {"1", a, "'A'", a_time, "5", "20", "3", "9", "1"},
      {"1", a, "'A'", a_time, "5", "20", "5", "1", "7"},    {"2", b, "null", b_time, "2", "40", "0", "1", "400"},
      {"2", b, "null", b_time, "2", "50", "0", "1", "500"},
  };
  // Comparing shown cells makes a kind mismatch fail even when the values are equal.
  EXPECT_EQ(show(*visits), expected);
}

// 'beta' stays before 'alpha' under url_id 1, so the sort looks only at the first field and keeps
// ties. The term with url_id 9 has no page, and the LEFT JOIN keeps it with a null url and time.
TEST(GetSearchWord, SortsStablyOnUrlIdAndKeepsTermsWithoutTheirPage) {
  const auto terms = get_search_word(fixture("chrome.History"));
  ASSERT_TRUE(terms);
  const std::vector<std::vector<std::string>> expected = {
      {"1", "'beta'", "'https://a.example/'", "13300000000000020"},
      {"1", "'alpha'", "'https://a.example/'", "13300000000000020"},
      {"2", "'zeta'", "'https://b.example/'", "13300000000000050"},
      {"2", "'eta'", "'https://b.example/'", "13300000000000050"},
      {"9", "'orphan'", "null", "null"},
  };
  EXPECT_EQ(show(*terms), expected);
}

// The 200 terms give a stable sort many ties. Within one url_id the terms must come out strictly
// ascending, and << r names the first row that breaks this.
TEST(GetSearchWord, KeepsTheEngineOrderOfTermsOfOnePage) {
  const auto terms = get_search_word(fixture("many_search_terms.History"));
  ASSERT_TRUE(terms);
  ASSERT_EQ(terms->size(), 200u);
  for (std::size_t r = 1; r < terms->size(); ++r) {
    const auto before = terms->row(r - 1), row = terms->row(r);
    ASSERT_LE(before[0].integer, row[0].integer) << r;
    if (before[0].integer == row[0].integer) {
      EXPECT_LT(before[1].text(), row[1].text()) << r;
    }
  }
}

// Column 1 traces the order: null, then numbers by exact value, then texts by bytes.
// 9007199254740993 converted to a double would equal 2^53, so only an exact integer-with-real
// comparison puts it after 9007199254740992r. 'B' (0x42) precedes 'a' (0x61), which precedes the
// lead byte of 'é'.
TEST(GetHistoryData, OrdersNullBeforeNumbersBeforeTextsAndComparesIntegerWithRealExactly) {
  const auto visits = get_history_data(fixture("mixed_kinds.History"));
  ASSERT_TRUE(visits);
  const std::vector<std::string> expected = {"null", "2.5r", "3",  "9007199254740992r", "9007199254740993",
                                             "'B'",  "'a'",  "'é'"};
  EXPECT_EQ(column(*visits, 1), expected);
  EXPECT_EQ(column(*visits, 8), std::vector<std::string>(8, "1.5r"));
}

// The two null ids keep their engine order, t2 before t5.
TEST(GetSearchWord, OrdersMixedKindsStably) {
  const auto terms = get_search_word(fixture("mixed_kinds.History"));
  ASSERT_TRUE(terms);
  EXPECT_EQ(column(*terms, 0), (std::vector<std::string>{"null", "null", "1.5r", "2", "'x'"}));
  EXPECT_EQ(column(*terms, 1), (std::vector<std::string>{"'t2'", "'t5'", "'t4'", "'t3'", "'t1'"}));
}

// The page with the bad title has no visits, so the join never reads it and the list matches
// chrome.History.
TEST(GetHistoryData, ReadsPastAnUncarriableTitleOfAPageNeverVisited) {
  const auto visits = get_history_data(fixture("bad_utf8_unvisited.History"));
  ASSERT_TRUE(visits);
  EXPECT_EQ(show(*visits), show(*get_history_data(fixture("chrome.History"))));
}

// An empty result still reports nine columns, and the search list is unaffected.
TEST(GetHistoryData, EmptyVisitsTableGivesAnEmptyList) {
  const auto visits = get_history_data(fixture("no_visits.History"));
  ASSERT_TRUE(visits);
  EXPECT_EQ(visits->size(), 0u);
  EXPECT_EQ(visits->columns, 9u);
  EXPECT_TRUE(get_search_word(fixture("no_visits.History")));
}

// Each list fails on its own: a missing search table leaves the visit list readable.
TEST(GetSearchWord, MissingTableFailsOnlyTheSearchList) {
  EXPECT_TRUE(get_history_data(fixture("no_search_terms.History")));
  EXPECT_FALSE(get_search_word(fixture("no_search_terms.History")));
}

class UnreadableFile : public testing::TestWithParam<const char*> {};

// A file that is not a database, an empty file and a missing path each fail both readers.
TEST_P(UnreadableFile, FailsBothLists) {
  EXPECT_FALSE(get_history_data(fixture(GetParam())));
  EXPECT_FALSE(get_search_word(fixture(GetParam())));
}

// test_name turns "zero_bytes.History" into "zero_bytes_History" for the test name.
INSTANTIATE_TEST_SUITE_P(Files, UnreadableFile,
                         testing::Values("not_a_database.History", "zero_bytes.History", "no_such_file.History"),
                         [](const auto& info) { return test_name(info.param); });

// JSON can carry neither a text that is not UTF-8 nor a blob. The page title
// holds them, which the search list does not read.
class UncarriableValue : public testing::TestWithParam<const char*> {};

// The engine query itself throws on such a value, and get_history_data turns that into a false
// result. The search statement never touches the title, so it still succeeds.
TEST_P(UncarriableValue, FailsTheListThatReadsIt) {
  EXPECT_THROW(query_sqlite_db(fixture(GetParam()), visit_statement), Sqlite_error);
  EXPECT_FALSE(get_history_data(fixture(GetParam())));
  EXPECT_TRUE(get_search_word(fixture(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Files, UncarriableValue,
                         testing::Values("bad_utf8.History", "blob.History", "bad_utf8_repeat.History",
                                         "bad_utf8_first_of_many.History", "bad_utf8_last_of_many.History"),
                         [](const auto& info) { return test_name(info.param); });

// A statement with the ORDER BY that SQLite itself would use for the order
// the reader promises: nulls, then numbers, then texts byte by byte.
std::string ordered(std::string_view statement, std::string_view order_by) {
  // Cuts at the last ';' and appends the clause, so ordered("SELECT 1;", "1") gives "SELECT 1
  // ORDER BY 1;".
  return std::string(statement.substr(0, statement.rfind(';'))) + " ORDER BY " + std::string(order_by) + ";";
}

// The LEFT JOIN keeps terms whose url_id has no page, with a null url and last_visit_time.
constexpr std::string_view search_statement =
    "SELECT keyword_search_terms.url_id, keyword_search_terms.term, urls.url, urls.last_visit_time from "
    "keyword_search_terms LEFT JOIN urls on keyword_search_terms.url_id=urls.id;";

// Random histories whose ids are dense integers (sorted by counting), spread
// over the whole 64-bit range (sorted as pairs) and of mixed kinds (sorted by
// the general comparison); pages share ids with equal or differing texts.
class RandomHistory : public testing::TestWithParam<const char*> {};

// The size check makes sure the fixture really holds thousands of rows, so the sort is exercised
// on every fixture.
TEST_P(RandomHistory, SortsVisitsAsSqliteOrdersAllNineFields) {
  const auto path = fixture(GetParam());
  const auto visits = get_history_data(path);
  ASSERT_TRUE(visits);
  const Rows expected = query_sqlite_db(path, ordered(visit_statement, "1, 2, 3, 4, 5, 6, 7, 8, 9"));
  ASSERT_GT(expected.size(), 4000u);
  EXPECT_EQ(show(*visits), show(expected));
}

// Rows with equal url_ids keep the engine's order: each url_id's rows appear
// in the list as in the unsorted result.
std::map<std::string, std::vector<std::vector<std::string>>> rows_by_first_field(const Rows& rows) {
  // std::map keys by the shown id, so two results compare equal when each id holds the same rows
  // in the same order, whatever the order of the ids.
  std::map<std::string, std::vector<std::vector<std::string>>> groups;
  for (auto& row : show(rows)) groups[row[0]].push_back(row);
  return groups;
}

// Together the two checks pin a stable sort. The first column must follow SQLite's ORDER BY 1, and
// each id's rows must keep the unsorted engine order.
TEST_P(RandomHistory, SortsSearchTermsStablyAsSqliteOrdersUrlIds) {
  const auto path = fixture(GetParam());
  const auto terms = get_search_word(path);
  ASSERT_TRUE(terms);
  const Rows engine_order = query_sqlite_db(path, search_statement);
  ASSERT_GT(engine_order.size(), 500u);
  EXPECT_EQ(column(*terms, 0), column(query_sqlite_db(path, ordered(search_statement, "1")), 0));
  EXPECT_EQ(rows_by_first_field(*terms), rows_by_first_field(engine_order));
}

INSTANTIATE_TEST_SUITE_P(Files, RandomHistory,
                         testing::Values("random_dense_ids.History", "random_spread_ids.History",
                                         "random_mixed_ids.History"),
                         [](const auto& info) { return test_name(info.param); });

// With a bound of 1,000,000 the read of a view that never ends throws instead of running on.
TEST(QuerySqliteDb, StopsAReadThatRunsPastItsBound) {
  EXPECT_THROW(query_sqlite_db(fixture("endless_view.History"), visit_statement, 1'000'000), Sqlite_error);
}

// Whitespace after the one statement is allowed. A second statement, blank text and a DELETE are
// all rejected.
TEST(QuerySqliteDb, RunsExactlyOneStatement) {
  const auto path = fixture("chrome.History");
  EXPECT_EQ(query_sqlite_db(path, "SELECT 1, 'x';\n\t ").size(), 1u);
  EXPECT_THROW(query_sqlite_db(path, "SELECT 1; SELECT 2;"), Sqlite_error);
  EXPECT_THROW(query_sqlite_db(path, "SELECT 1; DROP TABLE urls;"), Sqlite_error);
  EXPECT_THROW(query_sqlite_db(path, "  "), Sqlite_error);
  EXPECT_THROW(query_sqlite_db(path, "DELETE FROM urls;"), Sqlite_error);
}

// The name holds '?', '#', '%', '&' and '=', which URI syntax would read as parts of the path. The
// copy must still open and give chrome.History's 7 visits.
TEST(QuerySqliteDb, OpensPathsWithUriSyntaxInTheirNames) {
  Scratch_dir dir;
  const auto odd = dir.path / "a?b#c%41 d&e=f.History";
  std::filesystem::copy_file(fixture("chrome.History"), odd);
  const auto visits = get_history_data(odd);
  ASSERT_TRUE(visits);
  EXPECT_EQ(visits->size(), 7u);
}

// Real History files written by Chrome. Schemas before 22 lack
// visits.visit_duration, so their visit list fails.
struct Real_file {
  const char* name;
  // -1 means the visit list is expected to fail; any other value is its row count.
  int visit_rows;  // -1: the visit list fails
  int search_rows;
};

// Lets gtest print a case by its file name.
void PrintTo(const Real_file& file, std::ostream* out) { *out << file.name; }

class RealHistory : public testing::TestWithParam<Real_file> {};

TEST_P(RealHistory, GivesTheKnownLists) {
  SKIP_WITHOUT_REAL_HISTORIES();
  const Real_file file = GetParam();
  const auto visits = get_history_data(real_history(file.name));
  if (file.visit_rows < 0) {
    EXPECT_FALSE(visits);
  } else {
    ASSERT_TRUE(visits);
    EXPECT_EQ(visits->size(), static_cast<std::size_t>(file.visit_rows));
    EXPECT_EQ(visits->columns, 9u);
  }
  const auto terms = get_search_word(real_history(file.name));
  // The search list must succeed for every listed file, whatever its schema.
  ASSERT_TRUE(terms);
  EXPECT_EQ(terms->size(), static_cast<std::size_t>(file.search_rows));
  EXPECT_EQ(terms->columns, 4u);
}

INSTANTIATE_TEST_SUITE_P(Files, RealHistory,
                         testing::Values(Real_file{"hindsight-chrome1-schema16-History", -1, 5},
                                         Real_file{"dfirlabs-chrome8.0.552.237-schema19-empty-History", -1, 0},
                                         Real_file{"plaso-2011-schema20-History", -1, 3},
                                         Real_file{"hindsight-chrome20-schema22-History", 58, 5},
                                         Real_file{"grr-2014-schema29-History", 19, 5},
                                         Real_file{"hindsight-chrome60-schema36-History", 61, 5},
                                         Real_file{"personalsearch-2020-schema43-History", 48, 13},
                                         Real_file{"iped-2021-schema43-History", 73, 3},
                                         Real_file{"artemis-chromium2022-schema51-History", 21, 5}),
                         [](const auto& info) {
                           const std::string_view name = info.param.name;
                           // Keeps the text before the second '-', so
                           // "hindsight-chrome1-schema16-History" becomes "hindsight_chrome1".
                           return test_name(name.substr(0, name.find('-', name.find('-') + 1)));  // project and version
                         });

TEST(RealHistory, SearchRowsWithoutTheirPageHaveNullUrlAndTime) {
  SKIP_WITHOUT_REAL_HISTORIES();
  const auto terms = get_search_word(real_history("personalsearch-2020-schema43-History"));
  ASSERT_TRUE(terms);
  int without_page = 0;
  for (std::size_t r = 0; r < terms->size(); ++r) {
    const auto row = terms->row(r);
    // A term without its page must have a null time too, since both come from the missing urls
    // row.
    if (row[2].kind == Kind::null) {
      EXPECT_EQ(row[3].kind, Kind::null);
      ++without_page;
    }
  }
  EXPECT_EQ(without_page, 5);
}

}  // namespace
