/*
 * Tests the report builders on visit and search rows: sites ranked by visits, visits per day,
 * visits per hour of one chosen day, the list of days, pages ranked by visit count and by stay
 * time, and search terms with their engines. The checks read the Figure and Table_row fields
 * directly rather than their JSON. Across these tests, equal counts keep the order in which their
 * keys first appear.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "app_plot.h"
#include "rows.h"

namespace {

using Texts = std::vector<std::string>;
using Numbers = std::vector<std::int64_t>;

// std::get throws std::bad_variant_access if x holds numbers rather than texts.
const Texts& x_texts(const Figure& figure) { return std::get<Texts>(figure.x); }

Count_box_value count_text(std::string_view text) { return {Count_box_value::Kind::text, text}; }

TEST(WebsiteCountRank, CountsVisitRowsPerSiteKey) {
  std::vector<Visit_row> visits = {
      visit(1, "http://www.example.com/a"), visit(2, "https://example.com/b"), visit(3, "file:///C:/a.html"),
      visit(4, "file:///C:/b.html"),        visit(5, "https://Example.com/"),
  };
  // A row whose URL and title are null and whose times are zero.
  visits.push_back({integer_field(6), null_field(), null_field(), integer_field(0), integer_field(0)});
  const Figure figure = plot_bar_website_count_rank({Count_box_value::Kind::number, "10"}, visits);
  EXPECT_EQ(figure.style, Figure_style::bar);
  // A URL that is not text counts under the empty key, with the local files.
  EXPECT_EQ(x_texts(figure), (Texts{"", "example.com", "Example.com"}));
  EXPECT_EQ(figure.y, (Numbers{3, 2, 1}));
  EXPECT_EQ(figure.x_title, "网站");
  EXPECT_EQ(figure.y_title, "次数");
}

TEST(WebsiteCountRank, AUrlWithoutSlashesKeepsItsWww) {
  // The first and second rows share the text "www.x" before their key is made.
  const std::vector<Visit_row> visits = {
      visit(1, "https://www.x"),
      visit(2, "www.x"),
      visit(3, "www.x"),
      visit(4, "http://x/"),
  };
  const Figure figure = plot_bar_website_count_rank(count_text("10"), visits);
  EXPECT_EQ(x_texts(figure), (Texts{"x", "www.x"}));
  EXPECT_EQ(figure.y, (Numbers{2, 2}));
}

// The counts are c=2, a=5, d=7 and b=5. The box text is parsed like convert_to_number and then
// applied as k, so "-2" drops the last two of four, and "", "abc" and "2.5" parse to 0 and give no
// bars.
TEST(WebsiteCountRank, TheCountBoxSelectsTheBars) {
  std::vector<Visit_row> visits;
  const auto add = [&](std::string_view url, int times) {
    // Each row's id is the list size at the time it is added, so every id is distinct.
    for (int i = 0; i < times; ++i) visits.push_back(visit(static_cast<std::int64_t>(visits.size()), url));
  };
  add("https://c/", 2);
  add("https://a/", 5);
  add("https://d/", 7);
  add("https://b/", 5);
  const struct {
    Count_box_value box;
    Texts sites;
  } cases[] = {
      {count_text("3"), {"d", "a", "b"}},  // a's first row comes before b's
      {{Count_box_value::Kind::number, "10"}, {"d", "a", "b", "c"}},
      {count_text("１５"), {"d", "a", "b", "c"}},
      {count_text("-2"), {"d", "a"}},
      {count_text("-100"), {}},
      {count_text(""), {}},
      {count_text("abc"), {}},
      {count_text("2.5"), {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box.raw);
    const Figure figure = plot_bar_website_count_rank(c.box, visits);
    EXPECT_EQ(x_texts(figure), c.sites);
    EXPECT_EQ(figure.y.size(), c.sites.size());
    EXPECT_EQ(figure.style, Figure_style::bar);
  }
}

// Every seventh site gets a second row, so site0, site7 and site14 lead with 2 each. A deque keeps
// each pushed string at a fixed address as more are added.
TEST(WebsiteCountRank, KeysWithRemovedWwwStayValidAcrossManySites) {
  // Enough rewritten keys to grow the map several times.
  std::deque<std::string> urls;
  std::vector<Visit_row> visits;
  for (int i = 0; i < 500; ++i) {
    urls.push_back("https://www.site" + std::to_string(i) + ".com/x");
    visits.push_back(visit(i, urls.back()));
    if (i % 7 == 0) visits.push_back(visit(i, urls.back()));
  }
  const Figure figure = plot_bar_website_count_rank(count_text("3"), visits);
  EXPECT_EQ(x_texts(figure), (Texts{"site0.com", "site7.com", "site14.com"}));
  EXPECT_EQ(figure.y, (Numbers{2, 2, 2}));
}

// An empty list still gives a bar figure with its axis titles.
TEST(WebsiteCountRank, EmptyVisitListKeepsTheLayout) {
  const Figure figure = plot_bar_website_count_rank(count_text("10"), no_visits);
  EXPECT_EQ(figure.style, Figure_style::bar);
  EXPECT_TRUE(x_texts(figure).empty());
  EXPECT_EQ(figure.x_title, "网站");
}

TEST(DayCountRank, CountsVisitsPerReportDayInCalendarOrder) {
  const std::int64_t day = 86400;
  const std::int64_t unix_2019_12_30 = 1577635200;  // 2019-12-29 16:00:00 UTC
  const std::vector<Visit_row> visits = {
      visit(1, "a", chrome_time(unix_2019_12_30 + 3 * day)),      // 2020-01-02
      visit(2, "b", chrome_time(unix_2019_08_10 - 1)),            // 2019-08-09 15:59:59 UTC
      visit(2, "b", chrome_time(unix_2019_08_10)),                // 2019-08-09 16:00:00 UTC
      visit(3, "c", chrome_time(unix_2019_12_30)),                // 2019-12-30
      visit(3, "c", chrome_time(unix_2019_12_30 + day - 1)),      // 2019-12-30 23:59:59
      visit(4, "d", chrome_time(unix_2019_12_30 + 3 * day + 5)),  // 2020-01-02
  };
  // The rows are out of order and cross a year boundary, yet the days come out in calendar order.
  // Sizes scale against the largest count of 2.
  const Figure figure = plot_scatter_website_count_rank(visits);
  EXPECT_EQ(figure.style, Figure_style::activity_line);
  EXPECT_EQ(x_texts(figure), (Texts{"2019-08-09", "2019-08-10", "2019-12-30", "2020-01-02"}));
  EXPECT_EQ(figure.y, (Numbers{1, 1, 2, 2}));
  EXPECT_EQ(figure.marker_size, (std::vector<double>{15, 15, 30, 30}));
  EXPECT_EQ(figure.x_title, "时间");
}

TEST(DayCountRank, OneVisitGivesOnePointOfSizeThirty) {
  // The default visit falls on 2019-08-10, and a single point is its own largest count, so its
  // size is 30.
  const Figure figure = plot_scatter_website_count_rank(std::vector{visit(1, "a")});
  EXPECT_EQ(x_texts(figure), (Texts{"2019-08-10"}));
  EXPECT_EQ(figure.y, (Numbers{1}));
  EXPECT_EQ(figure.marker_size, (std::vector<double>{30}));
}

TEST(DayCountRank, AVisitTimeThatIsNoNumberFailsTheReport) {
  // A text visit time fails the whole report with Bad_visit_field rather than skipping the row.
  const std::vector<Visit_row> visits = {{integer_field(1), text_field("a"), null_field(), null_field(), null_field()}};
  EXPECT_THROW(plot_scatter_website_count_rank(visits), Bad_visit_field);
}

TEST(HistoryDateTime, ListsDistinctDaysAscending) {
  const std::vector<Visit_row> visits = {
      visit(1, "a", chrome_time(unix_2019_08_10 + 10)),
      visit(2, "b", chrome_time(unix_2019_08_10 - 10)),
      visit(3, "c", chrome_time(unix_2019_08_10 + 20)),
  };
  // Days repeat and come unsorted, but the result lists each day once, ascending. An empty list
  // gives no days.
  EXPECT_EQ(get_history_date_time(visits), (Texts{"2019-08-09", "2019-08-10"}));
  EXPECT_TRUE(get_history_date_time(no_visits).empty());
}

TEST(DayDiffTimeCount, CountsTheHoursOfTheChosenDayOnly) {
  const std::vector<Visit_row> visits = {
      visit(1, "a", chrome_time(unix_2019_08_10 - 1)),  // 2019-08-09, hour 23
      visit(1, "a", chrome_time(unix_2019_08_10)),      // 2019-08-10, hour 0
  };
  // All 24 hours are always listed, but only visits on the chosen day count: the 23:59:59 visit
  // belongs to 2019-08-09.
  Figure figure = plot_scatter_website_diff_time("2019-08-10", visits);
  Numbers expected(24, 0);
  expected[0] = 1;
  EXPECT_EQ(figure.y, expected);
  EXPECT_EQ(std::get<Numbers>(figure.x),
            (Numbers{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}));
  EXPECT_EQ(figure.marker_size[0], 30);
  EXPECT_EQ(figure.marker_size[1], 0);
  EXPECT_EQ(figure.x_title, "时刻(24小时制)");

  figure = plot_scatter_website_diff_time("2019-08-09", visits);
  EXPECT_EQ(figure.y[23], 1);
  EXPECT_EQ(figure.y[0], 0);
}

TEST(DayDiffTimeCount, NothingToDrawGivesTheEmptyFigure) {
  const std::vector<Visit_row> visits = {visit(1, "a")};
  // No day, text that is not a date, and a day without visits each give the empty figure.
  EXPECT_EQ(plot_scatter_website_diff_time(std::nullopt, visits).style, Figure_style::empty);
  EXPECT_EQ(plot_scatter_website_diff_time("初始化", visits).style, Figure_style::empty);
  EXPECT_EQ(plot_scatter_website_diff_time("2019-08-11", visits).style, Figure_style::empty);
  EXPECT_EQ(plot_scatter_website_diff_time("初始化", no_visits).style, Figure_style::empty);
}

TEST(UrlCountRank, RanksPagesByVisitRows) {
  // Rows are grouped by their id field, so the text id "2" is a separate page from the integer 2.
  // Output ids are renumbered 1, 2, … by rank, and the count is an integer.
  const std::vector<Visit_row> visits = {
      visit(integer_field(1), "https://one/", 0, 0, "one"),
      visit(integer_field(2), "https://z/", 0, 0, "two"),
      visit(integer_field(2), "https://z/", 1, 0, "two"),
      visit(integer_field(2), "https://z/", 2, 0, "two"),
      visit(integer_field(3), "https://a/", 0, 0, "three"),
      visit(text_field("2"), "https://text-id/", 0, 0, "text id"),  // not the page with the integer id 2
  };
  const auto rows = table_data_url_count_rank(visits);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].id, 1);
  EXPECT_EQ(rows[0].url.text(), "https://z/");
  EXPECT_EQ(rows[0].count.kind, Kind::integer);
  EXPECT_EQ(rows[0].count.integer, 3);
  // Equal counts keep the order of the pages' first rows.
  EXPECT_EQ(rows[1].title.text(), "one");
  EXPECT_EQ(rows[2].title.text(), "three");
  EXPECT_EQ(rows[3].title.text(), "text id");
  EXPECT_EQ(rows[3].id, 4);
}

TEST(UrlCountRank, KeepsTheLastRowsUrlAndTitle) {
  // For the same page, later rows replace the URL and title, even when the title is null.
  std::vector<Visit_row> visits = {visit(1, "https://old/"), visit(1, "https://new/")};
  visits[1].title = null_field();
  const auto rows = table_data_url_count_rank(visits);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].url.text(), "https://new/");
  EXPECT_EQ(rows[0].title.kind, Kind::null);
}

TEST(UrlCountRank, ShowsAtMostAHundredPages) {
  std::vector<Visit_row> visits;
  // All 150 pages have one row and tie, so the first 100 in order are kept, with ids 1 to 100.
  for (int page = 1; page <= 150; ++page) visits.push_back(visit(page, "u"));
  auto rows = table_data_url_count_rank(visits);
  ASSERT_EQ(rows.size(), 100u);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].id, static_cast<std::int64_t>(i) + 1);

  visits.resize(7);
  EXPECT_EQ(table_data_url_count_rank(visits).size(), 7u);
  EXPECT_TRUE(table_data_url_count_rank(no_visits).empty());
  EXPECT_TRUE(table_data_url_time_rank(no_visits).empty());
}

TEST(UrlTimeRank, AddsTheRoundedStayTimesAsDoubles) {
  const std::int64_t second = 1000000;
  // Each visit's stay time is rounded before the sum. 360 s gives 0.1 and 720 s gives 0.2, which
  // add to a double just above the 0.3 that 1080 s gives, so first ranks above third.
  std::vector<Visit_row> visits = {
      visit(1, "https://third/", 0, 1080 * second),   // 0.3
      visit(2, "https://second/", 0, 3600 * second),  // 1.0
      visit(3, "https://first/", 0, 360 * second),    // 0.1 + 0.2 > 0.3
      visit(3, "https://first/", 1, 720 * second),
  };
  // Each 17 s visit rounds to 0 before adding, so twenty of them still total 0.0, kept as a real.
  for (int i = 0; i < 20; ++i) visits.push_back(visit(4, "https://short/", i, 17 * second));
  const auto rows = table_data_url_time_rank(visits);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].url.text(), "https://second/");
  EXPECT_EQ(rows[0].count.real, 1.0);
  EXPECT_EQ(rows[1].url.text(), "https://first/");
  EXPECT_EQ(rows[1].count.real, 0.1 + 0.2);
  EXPECT_EQ(rows[2].url.text(), "https://third/");
  EXPECT_EQ(rows[2].count.real, 0.3);
  EXPECT_EQ(rows[3].url.text(), "https://short/");
  EXPECT_EQ(rows[3].count.kind, Kind::real);
  EXPECT_EQ(rows[3].count.real, 0.0);  // twenty visits of 17 s round to nothing each
}

TEST(UrlTimeRank, AllZeroDurationsListTheFirstHundredPagesInOrder) {
  std::vector<Visit_row> visits;
  // With every total at 0.0, the first 100 pages keep their order.
  for (int page = 1; page <= 120; ++page) visits.push_back(visit(page, "u"));
  const auto rows = table_data_url_time_rank(visits);
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows[99].id, 100);
  EXPECT_EQ(rows[99].count.real, 0.0);
}

TEST(UrlTimeRank, ADurationThatIsNoNumberFailsTheReport) {
  // A null duration fails the table with Bad_visit_field.
  std::vector<Visit_row> visits = {visit(1, "u")};
  visits[0].visit_duration = null_field();
  EXPECT_THROW(table_data_url_time_rank(visits), Bad_visit_field);
}

// Terms are counted over all rows, case-sensitively. Each distinct term adds 1 to at most one
// engine, chosen from its first row's URL by the first host in the list that the URL contains, so
// the counts are Google, Bing, Yahoo and Baidu at 1 each.
TEST(SearchWordCountRank, RanksTermsAndCountsEachDistinctTermForOneEngine) {
  const std::vector<Search_row> searches = {
      search("cats", "https://www.bing.com/search?q=cats"),   search("dogs", "https://www.google.com/search?q=dogs"),
      search("cats", "https://www.google.com/search?q=cats"),  // later rows choose no engine
      search("Cats", "https://www.baidu.com/s?wd=Cats"),       // another term
      search("cats", "https://www.google.com/search?q=cats"), search("cats", "https://www.google.com/search?q=cats"),
      search("both", "https://www.so.com/?r=www.yahoo.com"),  // Yahoo comes first in the list
      search("none", "https://google.com/search?q=none"),     // no "www."
      search("dogs", "https://www.google.com/search?q=dogs"),
  };
  const auto [keywords, engines] = plot_bar_search_word_count_rank(searches);
  EXPECT_EQ(x_texts(keywords), (Texts{"cats", "dogs", "Cats", "both", "none"}));
  EXPECT_EQ(keywords.y, (Numbers{4, 2, 1, 1, 1}));
  EXPECT_EQ(keywords.x_title, "关键词");
  EXPECT_EQ(keywords.y_title, "次数");
  EXPECT_EQ(engines.style, Figure_style::donut);
  EXPECT_EQ(x_texts(engines),
            (Texts{"www.google.com", "www.bing.com", "www.yahoo.com", "www.baidu.com", "www.sogou.com", "www.so.com"}));
  EXPECT_EQ(engines.y, (Numbers{1, 1, 1, 1, 0, 0}));
}

TEST(SearchWordCountRank, TwelveTermsGiveTenBarsAndTwelveEngineCounts) {
  // Each of the 12 terms appears once and t11 twice. The top ten are t11 then t0 to t8. Sogou
  // counts 12, one per distinct term, not 13 rows.
  static const std::vector<std::string> terms = {"t0", "t1", "t2", "t3", "t4",  "t5",
                                                 "t6", "t7", "t8", "t9", "t10", "t11"};
  std::vector<Search_row> searches;
  for (const std::string& term : terms) searches.push_back(search(term, "https://www.sogou.com/web?q=x"));
  searches.push_back(search("t11", "https://www.sogou.com/web?q=x"));  // t11 leads, t9 and later tie

  const auto [keywords, engines] = plot_bar_search_word_count_rank(searches);
  EXPECT_EQ(x_texts(keywords), (Texts{"t11", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8"}));
  EXPECT_EQ(engines.y, (Numbers{0, 0, 0, 0, 12, 0}));
}

TEST(SearchWordCountRank, AFirstRowWithoutUrlCountsForNoEngine) {
  // The first orphan row has no URL, so orphan counts for no engine even though a later row has a
  // Google URL. The integer term shows as "42" and the null term as "null", and both count for
  // Bing.
  const std::vector<Search_row> searches = {
      {text_field("orphan"), null_field()},
      search("orphan", "https://www.google.com/search?q=orphan"),
      {integer_field(42), text_field("https://www.bing.com/?q=42")},
      {null_field(), text_field("https://www.bing.com/")},
  };
  const auto [keywords, engines] = plot_bar_search_word_count_rank(searches);
  EXPECT_EQ(x_texts(keywords), (Texts{"orphan", "42", "null"}));
  EXPECT_EQ(engines.y, (Numbers{0, 2, 0, 0, 0, 0}));
}

TEST(SearchWordCountRank, EmptyListGivesNoBarsAndSixZeros) {
  // An empty list still gives a bar figure with its title, and six zero engine counts.
  const auto [keywords, engines] = plot_bar_search_word_count_rank(no_searches);
  EXPECT_EQ(keywords.style, Figure_style::bar);
  EXPECT_TRUE(x_texts(keywords).empty());
  EXPECT_EQ(keywords.x_title, "关键词");
  EXPECT_EQ(engines.y, (Numbers{0, 0, 0, 0, 0, 0}));
}

}  // namespace
