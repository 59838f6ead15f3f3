/*
 * Pins the exact JSON text that figure_json, table_rows_json and date_options_json produce. A
 * Figure from the plot functions becomes an object with a data array of one trace and, for the bar
 * and line styles, the shared layout; the donut has no layout, and an empty Figure becomes "{}".
 * The expected strings fix the key order, number formatting and string escaping.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_plot.h"
#include "rows.h"

namespace {

// Layout keys shared by the bar and line charts. It ends in a comma because the axis titles
// follow.
const std::string common_layout = R"json("layout":{"showlegend":false,"margin":{"l":40,"r":0,"t":40,"b":30},)json"
                                  R"json("paper_bgcolor":"rgba(0,0,0,0)","plot_bgcolor":"rgba(0,0,0,0)",)json";

TEST(FigureJson, EmptyFigureIsAnEmptyObject) { EXPECT_EQ(figure_json(Figure{}), "{}"); }

TEST(FigureJson, BarChart) {
  const std::vector<Visit_row> visits = {
      visit(1, "https://www.example.com/a"),
      visit(2, "http://example.com/b"),
      visit(3, "https://say\"hi\\.org/"),
  };
  // A count box of "10" allows up to ten bars, so both sites appear, ranked 2 then 1.
  const Figure figure = plot_bar_website_count_rank({Count_box_value::Kind::number, "10"}, visits);
  EXPECT_EQ(figure_json(figure),
            R"json({"data":[{"type":"bar","x":["example.com","say\"hi\\.org"],"y":[2,1],"name":"bar",)json"
            R"json("marker":{"color":"rgb(55, 83, 109)"}}],)json" +
                common_layout + R"json("xaxis":{"title":"网站"},"yaxis":{"title":"次数"}}})json");
}

TEST(FigureJson, DailyLineChart) {
  // Two visits fall on 2019-08-10, 60 s apart, and one on the next day. The marker sizes are
  // count/largest*30, giving 30 and 15.
  const std::vector<Visit_row> visits = {
      visit(1, "a", chrome_time(unix_2019_08_10 + 86400)),
      visit(1, "a", chrome_time(unix_2019_08_10)),
      visit(2, "b", chrome_time(unix_2019_08_10 + 60)),
  };
  EXPECT_EQ(figure_json(plot_scatter_website_count_rank(visits)),
            R"json({"data":[{"type":"scatter","x":["2019-08-10","2019-08-11"],"y":[2,1],)json"
            R"json("name":"lines+markers","mode":"lines+markers",)json"
            R"json("marker":{"color":"rgba(55, 83, 109, .8)","size":[30,15]},"fill":"tozeroy"}],)json" +
                common_layout + R"json("xaxis":{"title":"时间"},"yaxis":{"title":"次数"}}})json");
}

TEST(FigureJson, DailyLineChartOfNoVisitsHasOneEmptyTrace) {
  // Even with no visits the figure keeps one trace, with empty x, y and size arrays.
  EXPECT_EQ(figure_json(plot_scatter_website_count_rank(no_visits)),
            R"json({"data":[{"type":"scatter","x":[],"y":[],"name":"lines+markers","mode":"lines+markers",)json"
            R"json("marker":{"color":"rgba(55, 83, 109, .8)","size":[]},"fill":"tozeroy"}],)json" +
                common_layout + R"json("xaxis":{"title":"时间"},"yaxis":{"title":"次数"}}})json");
}

TEST(FigureJson, HourlyLineChartHasIntegerHours) {
  // The visits fall at hours 1 and 3, with two at hour 3. So y has 1 at index 1 and 2 at index 3,
  // x lists all 24 hours as integers, and the sizes are 15 and 30.
  const std::vector<Visit_row> visits = {
      visit(1, "a", chrome_time(unix_2019_08_10 + 3600)),
      visit(1, "a", chrome_time(unix_2019_08_10 + 3 * 3600)),
      visit(1, "a", chrome_time(unix_2019_08_10 + 3 * 3600 + 5)),
  };
  EXPECT_EQ(figure_json(plot_scatter_website_diff_time("2019-08-10", visits)),
            R"json({"data":[{"type":"scatter",)json"
            R"json("x":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23],)json"
            R"json("y":[0,1,0,2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],)json"
            R"json("name":"lines+markers","mode":"lines+markers","marker":{"color":"rgba(55, 83, 109, .8)",)json"
            R"json("size":[0,15,0,30,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]},"fill":"tozeroy"}],)json" +
                common_layout + R"json("xaxis":{"title":"时刻(24小时制)"},"yaxis":{"title":"次数"}}})json");
}

TEST(FigureJson, DonutHasNoLayout) {
  // The donut always lists the same six engine hosts in a fixed order, counting 1 for the one Bing
  // search.
  const std::vector<Search_row> searches = {search("q", "https://www.bing.com/search?q=q")};
  EXPECT_EQ(figure_json(plot_bar_search_word_count_rank(searches).second),
            R"json({"data":[{"type":"pie","labels":["www.google.com","www.bing.com","www.yahoo.com",)json"
            R"json("www.baidu.com","www.sogou.com","www.so.com"],"values":[0,1,0,0,0,0],"hole":0.3}]})json");
}

TEST(FigureJson, ControlCharactersAreEscaped) {
  Figure figure{.style = Figure_style::donut, .x = std::vector<std::string>{std::string("a\n\x01\t", 4)}, .y = {1}};
  EXPECT_EQ(figure_json(figure),
            R"json({"data":[{"type":"pie","labels":["a\n\u0001\t"],"values":[1],"hole":0.3}]})json");
}

TEST(TableJson, WritesKeysInOrderAndNullsAsNull) {
  // Keys come out as id, url, title, count. A null field becomes null, and 0.1 + 0.2 is printed
  // with enough digits to read back as the same double.
  const std::vector<Table_row> rows = {
      {1, text_field("https://a/"), null_field(), integer_field(3)},
      {2, text_field("https://b/"), text_field("标题 \"B\""), real_field(0.1 + 0.2)},
  };
  EXPECT_EQ(table_rows_json(rows),
            R"json([{"id":1,"url":"https://a/","title":null,"count":3},)json"
            R"json({"id":2,"url":"https://b/","title":"标题 \"B\"","count":0.30000000000000004}])json");
}

TEST(DateOptionsJson, LabelAndValueAreTheDay) {
  const std::vector<std::string> days = {"2019-08-09", "2019-08-10"};
  // Each day is used as both the label and the value, and an empty list gives "[]".
  EXPECT_EQ(date_options_json(days),
            R"json([{"label":"2019-08-09","value":"2019-08-09"},{"label":"2019-08-10","value":"2019-08-10"}])json");
  EXPECT_EQ(date_options_json({}), "[]");
}

}  // namespace
