/*
 * Tests the building blocks of the reports: the site key made from a URL, top-k ranking over an
 * Ordered_map, sorting by day, parsing the count box, turning visit times into a day and hour at
 * UTC+8, rounding stay times, and marker sizes. Most tests run a table of cases, with SCOPED_TRACE
 * naming the failing input.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app_plot.h"
#include "rows.h"

namespace {

// The extremes of Count, used both as k values and as the saturated results of parsing.
constexpr Count count_max = std::numeric_limits<Count>::max();
constexpr Count count_min = std::numeric_limits<Count>::min();

TEST(SiteKey, MatchesTheTable) {
  const struct {
    std::string_view url;
    std::string_view key;
  } cases[] = {
      {"https://www.example.com/path/page.html", "example.com"},
      {"http://www.example.com", "example.com"},
      {"http://example.com:8080/x", "example.com:8080"},
      {"https://news.example.org", "news.example.org"},
      {"https://mail.www.example.com/x", "mail.example.com"},
      {"https://abcwww.example.com/", "abcexample.com"},
      {"https://example.com/a//b", "example.com"},
      {"https://example.com?q=1", "example.com?q=1"},
      {"chrome://settings/", "settings"},
      {"file:///C:/Users/report.html", ""},
      {"about:blank", "about:blank"},
      // Without "//" the whole URL is the key: no "www." is removed from it.
      {"www.example.com/x", "www.example.com/x"},
      {"about:www.x", "about:www.x"},
      {"data:text/plain,www.a/b", "data:text/plain,www.a/b"},
      {"http:/www.example.com/", "http:/www.example.com/"},
      {"", ""},
      {"http://wwwwww../", "www."},  // one pass: the removal does not rescan its own output
      {"http://WWW.Example.com/", "WWW.Example.com"},
  };
  // One buffer is reused across all cases; the buffer overload must agree with the plain one.
  std::string buffer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_simplification(c.url), c.key);
    EXPECT_EQ(url_simplification(c.url, buffer), c.key);
  }
}

TEST(SiteKey, IsAViewIntoTheUrlWhenNothingIsRemoved) {
  const std::string_view url = "https://news.example.org/a";
  std::string buffer;
  const std::string_view key = url_simplification(url, buffer);
  EXPECT_EQ(key.data(), url.data() + 8);
}

// The values are a=3, b=5, c=3, d=1, with a tie between a and c.
Ordered_map<std::string_view, int> letters_map() {
  Ordered_map<std::string_view, int> map;
  append(map, std::string_view("a"), 3);
  append(map, std::string_view("b"), 5);
  append(map, std::string_view("c"), 3);
  append(map, std::string_view("d"), 1);
  return map;
}

template <class Value>
std::string keys_of(const Ranked_map<std::string_view, Value>& ranked) {
  std::string keys;
  for (const auto& entry : ranked) keys += entry.first;
  return keys;
}

// A positive k keeps the top k, and a k beyond the size keeps all entries. Zero keeps none, and a
// negative k drops that many from the end of the full ranking: -1 gives "bac" and -4 or below
// gives nothing. a ranks before c because it was inserted first.
TEST(TopK, RanksLargestFirstWithTiesInInsertionOrder) {
  const auto map = letters_map();
  const struct {
    Count k;
    std::string_view keys;
  } cases[] = {{2, "ba"}, {4, "bacd"}, {10, "bacd"}, {count_max, "bacd"}, {0, ""}, {-1, "bac"},
               {-3, "b"}, {-4, ""},    {-5, ""},     {count_min, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.k);
    EXPECT_EQ(keys_of(get_top_k_from_dict(map, c.k)), c.keys);
  }
  const auto top = get_top_k_from_dict(map, 2);
  EXPECT_EQ(top[0].second, 5);
  EXPECT_EQ(top[1].second, 3);
}

TEST(TopK, EmptyMapGivesNothingForEveryK) {
  const Ordered_map<std::string_view, int> map;
  for (Count k : {count_min, Count{-1}, Count{0}, Count{1}, count_max}) {
    EXPECT_TRUE(get_top_k_from_dict(map, k).empty());
  }
}

// Every third key (i % 3 == 0) has value 2, which makes 100 twos. A cut at 150 falls among the
// ones and must keep their insertion order. The keys are static so the string_views into them stay
// valid.
TEST(TopK, ManyTiesKeepInsertionOrderWhereverTheCutFalls) {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    for (int i = 0; i < 300; ++i) k.push_back("key" + std::to_string(i));
    return k;
  }();
  Ordered_map<std::string_view, std::pair<int, std::string_view>> map;
  for (int i = 0; i < 300; ++i)
    append(map, std::string_view(keys[i]), std::pair{i % 3 == 0 ? 2 : 1, std::string_view("v")});

  const auto ranked = get_top_k_from_dict_value_1(map, 150);
  ASSERT_EQ(ranked.size(), 150u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ranked[i].first, keys[i * 3]);  // the hundred 2s first
  std::vector<std::string_view> ones;
  for (int i = 0; i < 300 && ones.size() < 50; ++i) {
    if (i % 3 != 0) ones.push_back(keys[i]);
  }
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ranked[100 + i].first, ones[i]);
}

// Ranking uses only the pair's first element. 0.1 + 0.2 is slightly above 0.3 as a double, so y
// ranks first, and its whole pair is kept.
TEST(TopK, ValueOneRanksByTheFirstElementAndKeepsTheWholeValue) {
  Ordered_map<std::string_view, std::pair<double, std::string_view>> map;
  append(map, std::string_view("x"), std::pair{0.3, std::string_view("first")});
  append(map, std::string_view("y"), std::pair{0.1 + 0.2, std::string_view("second")});
  const auto ranked = get_top_k_from_dict_value_1(map, 5);
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_EQ(ranked[0].first, "y");
  EXPECT_EQ(ranked[0].second.second, "second");
}

// Entries are sorted ascending by Day_number, negative days included, and each value stays with
// its day.
TEST(Ordering, SortTimeDictPutsTheEarliestDayFirst) {
  Ordered_map<Day_number, int> by_day;
  append(by_day, Day_number{18000}, 1);
  append(by_day, Day_number{-5}, 2);
  append(by_day, Day_number{17000}, 3);
  const auto sorted = sort_time_dict(by_day);
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0], (std::pair<Day_number, int>{-5, 2}));
  EXPECT_EQ(sorted[1], (std::pair<Day_number, int>{17000, 3}));
  EXPECT_EQ(sorted[2], (std::pair<Day_number, int>{18000, 1}));
}

// Number boxes accept only integer text, give 0 for anything else, and saturate when too large.
// Text boxes also trim Unicode spaces, accept full-width and Arabic-Indic digits, a leading sign
// and single underscores between digits, and saturate at both ends. An empty, malformed or
// none-kind box gives 0.
TEST(CountParsing, MatchesTheTable) {
  using K = Count_box_value::Kind;
  const struct {
    Count_box_value value;
    Count count;
  } cases[] = {
      {{K::number, "10"}, 10},
      {{K::number, "-5"}, -5},
      {{K::number, "10.5"}, 0},
      {{K::number, "1e3"}, 0},
      {{K::number, "123456789012345678901234567890"}, count_max},
      {{K::text, "15"}, 15},
      {{K::text, " 7 "}, 7},
      {{K::text, "+3"}, 3},
      {{K::text, "-2"}, -2},
      {{K::text, "１２"}, 12},           // full-width digits
      {{K::text, "\u3000７\u3000"}, 7},  // ideographic spaces
      {{K::text, "\t\n 4\u00a0"}, 4},
      {{K::text, "٣"}, 3},  // Arabic-Indic digit three
      {{K::text, "1_000"}, 1000},
      {{K::text, "1__000"}, 0},
      {{K::text, "_1"}, 0},
      {{K::text, "1_"}, 0},
      {{K::text, "-_1"}, 0},
      {{K::text, "3.5"}, 0},
      {{K::text, "1e3"}, 0},
      {{K::text, "0x10"}, 0},
      {{K::text, "- 5"}, 0},
      {{K::text, "1 2"}, 0},
      {{K::text, "+-1"}, 0},
      {{K::text, "abc"}, 0},
      {{K::text, ""}, 0},
      {{K::text, "   "}, 0},
      {{K::text, "\xff"}, 0},
      {{K::text, "9223372036854775807"}, count_max},
      {{K::text, "-9223372036854775808"}, count_min},
      {{K::text, "123456789012345678901234567890"}, count_max},
      {{K::text, "-123456789012345678901234567890"}, count_min},
      {{K::none, ""}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.raw);
    EXPECT_EQ(convert_to_number(c.value), c.count);
  }
}

// Converts the Day_number to its yyyy-mm-dd text so it can be compared as a string.
std::string day_of(const Report_time& time) {
  const Report_day text = report_day_text(time.day);
  return std::string(text.data(), text.size());
}

// Visit times count microseconds from 1601-01-01 UTC, so 0 falls at hour 8 of that day.
// 13209841800000000 is 2019-08-10 00:00 at UTC+8. Times beyond the range clamp to 9999-12-31 hour
// 23 and to 0000-01-01 hour 0.
TEST(ReportTime, IsTheCalendarDayAndHourAtUtcPlus8) {
  const struct {
    std::int64_t visit_time;
    std::string_view day;
    int hour;
  } cases[] = {
      {13209841800000000, "2019-08-10", 0},
      {13209926399999000, "2019-08-10", 23},
      {13209926400000000, "2019-08-11", 0},
      {chrome_time(unix_2019_08_10 - 1), "2019-08-09", 23},  // 15:59:59 UTC
      {chrome_time(unix_2019_08_10), "2019-08-10", 0},       // 16:00:00 UTC
      {chrome_time(1577808000), "2020-01-01", 0},            // 2019-12-31 16:00:00 UTC
      // The quotient rounds once: converting this odd count to double first
      // would round it up to the next whole second, the next day.
      {13209926399999999, "2019-08-10", 23},
      {chrome_time(-2208988800), "1900-01-01", 8},  // 1900-01-01 00:00:00 UTC
      {chrome_time(-28801), "1969-12-31", 23},      // 1969-12-31 15:59:59 UTC
      {chrome_time(-28800), "1970-01-01", 0},
      {0, "1601-01-01", 8},
      {std::numeric_limits<std::int64_t>::max(), "9999-12-31", 23},
      {std::numeric_limits<std::int64_t>::min(), "0000-01-01", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.visit_time);
    const Report_time time = report_time(c.visit_time);
    EXPECT_EQ(day_of(time), c.day);
    EXPECT_EQ(time.hour, c.hour);
  }
}

// Real fields convert like integers. ±1e300 clamp to the last and first day, and NaN lands on the
// first day. Null and text fields throw.
TEST(ReportTime, ReadsIntegerAndRealFieldsAndRejectsOthers) {
  EXPECT_EQ(day_of(report_time(real_field(13209841800000000.0))), "2019-08-10");
  EXPECT_EQ(day_of(report_time(integer_field(13209841800000000))), "2019-08-10");
  EXPECT_EQ(day_of(report_time(real_field(1e300))), "9999-12-31");
  EXPECT_EQ(day_of(report_time(real_field(-1e300))), "0000-01-01");
  EXPECT_EQ(day_of(report_time(real_field(std::numeric_limits<double>::quiet_NaN()))), "0000-01-01");
  EXPECT_THROW(report_time(null_field()), Bad_visit_field);
  EXPECT_THROW(report_time(text_field("13209841800000000")), Bad_visit_field);
}

// Only zero-padded yyyy-mm-dd text of a real calendar date with nothing around it parses, so the
// leap day 2020-02-29 passes and 2019-02-29 fails.
TEST(ReportTime, ParsesOnlyTextsThatAreReportDays) {
  const Day_number day = report_time(13209841800000000).day;
  EXPECT_EQ(parse_report_day("2019-08-10"), day);
  EXPECT_EQ(parse_report_day("2020-02-29"), report_time(chrome_time(1582905600)).day);
  for (std::string_view bad : {"2019-02-29", "2019-13-01", "2019-8-10", "2019-08-10 ", "初始化", "", "2019/08/10"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_report_day(bad).has_value());
  }
}

// The microseconds become hours, then each visit is rounded to a hundredth. 17.999999 s is just
// under 0.005 h and gives 0, while 18 s gives 0.01 because the double for 0.005 lies just above
// the half.
TEST(StayTime, RoundsEachVisitToTheHundredthOfAnHour) {
  const struct {
    std::int64_t duration_us;
    double hours;
  } cases[] = {
      {17999999, 0.0},                        // 17.999999 s
      {18000000, 0.01},                       // 18 s
      {54000000, 0.01},                       // 0.015 lies just below the half as a double
      {90000000, 0.03},   {450000000, 0.12},  // exact half, to the even hundredth
      {1350000000, 0.38},                     // exact half, to the even hundredth
      {5418000000, 1.5},  {3600000000, 1.0}, {0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration_us);
    EXPECT_EQ(stay_time_hours(integer_field(c.duration_us)), c.hours);
  }
  EXPECT_EQ(stay_time_hours(real_field(18000000.0)), 0.01);
  EXPECT_THROW(stay_time_hours(null_field()), Bad_visit_field);
  EXPECT_THROW(stay_time_hours(text_field("18")), Bad_visit_field);
}

// Rounding is decided by the exact stored value: 2.675 is stored below the half and gives 2.67,
// and -0.125 is an exact half that goes to the even -0.12. 2^50 + 0.25 comes back unchanged.
TEST(StayTime, RoundingUsesTheExactValueOfTheDouble) {
  EXPECT_EQ(round_to_hundredths(1.005), 1.0);   // 1.005 is stored below the half
  EXPECT_EQ(round_to_hundredths(1.015), 1.01);  // stored below the half
  EXPECT_EQ(round_to_hundredths(1.025), 1.02);  // stored below the half
  EXPECT_EQ(round_to_hundredths(1.375), 1.38);  // exact half, to even
  EXPECT_EQ(round_to_hundredths(2.675), 2.67);
  EXPECT_EQ(round_to_hundredths(-0.125), -0.12);
  EXPECT_EQ(round_to_hundredths(0x1p50 + 0.25), 0x1p50 + 0.25);
}

// Each size is value/largest*30, so {1, 3, 7} gives 30/7 ≈ 4.29 for the 1. A zero value gives size
// 0.
TEST(MarkerSizes, AreValueOverLargestTimesThirty) {
  EXPECT_EQ(marker_sizes(std::vector<std::int64_t>{1, 2, 4}), (std::vector<double>{7.5, 15, 30}));
  const auto sizes = marker_sizes(std::vector<std::int64_t>{1, 3, 7});
  EXPECT_NEAR(sizes[0], 4.29, 0.005);
  EXPECT_NEAR(sizes[1], 12.86, 0.005);
  EXPECT_EQ(sizes[2], 30);
  EXPECT_EQ(marker_sizes(std::vector<std::int64_t>{0, 5}), (std::vector<double>{0, 30}));
}

}  // namespace
