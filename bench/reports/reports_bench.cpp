// Times every report over a synthetic history as the page sends it back, read
// in place from the store record's binary form: by
// default 1M visit rows (power-law popularity over 100k pages on 5k sites, a
// year of visit times, CJK titles) and 20k search rows. `--rows=N` picks another
// size; the search list has N/50 rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app_plot.h"
#include "tests/reports/rows.h"

namespace {

// Built once per run; the text fields of visits and searches point into texts, so texts must not
// reallocate once the first field is kept.
struct History {
  std::string texts;  // the bytes that every text field points into
  std::vector<Visit_row> visits;
  std::vector<Search_row> searches;
  const Store_record* record = nullptr;  // the rows as the server reads them
  std::string earliest_day;              // the day that the dropdown selects after an upload
};

// Draws 0..n-1 with probability proportional to 1 / (i + 1)^exponent.
struct Power_law {
  // cumulative[i] is the sum of the weights 0..i, so it strictly increases and its last entry is
  // the total weight.
  std::vector<double> cumulative;

  Power_law(std::size_t n, double exponent) : cumulative(n) {
    double sum = 0;
    // E.g. n = 3 and exponent 1: weights 1, 0.5 and 0.333 give cumulative 1, 1.5 and 1.833.
    for (std::size_t i = 0; i < n; ++i) cumulative[i] = sum += 1 / std::pow(static_cast<double>(i + 1), exponent);
  }
  std::size_t operator()(std::mt19937_64& random) const {
    const double u = std::uniform_real_distribution<double>(0, cumulative.back())(random);
    // upper_bound finds the first entry above u: with 1, 1.5 and 1.833, u = 1.2 gives 1 and u =
    // 0.4 gives 0, so index i comes with probability weight i over the total.
    return static_cast<std::size_t>(std::upper_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin());
  }
};

// Sixteen words, matching the random() % 16 that picks among them.
constexpr std::string_view title_words[] = {"新闻", "首页", "搜索", "视频", "官方网站", "登录", "文档", "下载",
                                            "天气", "地图", "音乐", "购物", "论坛",     "博客", "教程", "帮助中心"};
// Seven prefixes, matching the random() % 7 that picks among them.
constexpr std::string_view engine_prefixes[] = {
    "https://www.google.com/search?q=", "https://www.bing.com/search?q=", "https://www.baidu.com/s?wd=",
    "https://www.sogou.com/web?query=", "https://www.so.com/s?q=",        "https://search.yahoo.com/search?p=",
    "https://duckduckgo.com/?q="};

History make_history(std::size_t visit_rows) {
  // A fixed seed, so the same --rows builds the same rows on every run and timings can be
  // compared.
  std::mt19937_64 random(20190810);
  // One page per ten rows, capped at 100000 and at least 1: 1M rows give 100000 pages and 5000
  // sites; 50 rows give 5 pages and 1 site.
  const std::size_t page_count = std::max<std::size_t>(1, std::min<std::size_t>(100000, visit_rows / 10));
  const std::size_t site_count = std::max<std::size_t>(1, page_count / 20);

  // Pages: a site each, a URL and a title; ids in no relation to popularity.
  const Power_law site_of_page(site_count, 1.1);
  std::vector<std::string> urls(page_count), titles(page_count);
  for (std::size_t page = 0; page < page_count; ++page) {
    const std::size_t site = site_of_page(random);
    urls[page] = (site % 5 ? "https://" : "http://") + std::string(site % 2 ? "www." : "") + "site" +
                 std::to_string(site) + (site % 3 ? ".com" : ".cn") + "/articles/2019/" + std::to_string(page) +
                 "/index.html?ref=home&lang=zh-CN";
    // Three to eight words, by page % 6, each drawn at random.
    for (int words = 3 + static_cast<int>(page % 6); words > 0; --words) titles[page] += title_words[random() % 16];
    titles[page] += " - 第" + std::to_string(page) + "页";
  }
  std::vector<std::int64_t> page_ids(page_count);
  for (std::size_t i = 0; i < page_count; ++i) page_ids[i] = static_cast<std::int64_t>(i) + 1;
  // Distinct ids 1..page_count, dealt out at random, so index 0, the most drawn page, gets an
  // arbitrary id.
  std::shuffle(page_ids.begin(), page_ids.end(), random);

  // Visits: a page by popularity, a time within 2019, a stay of up to an hour.
  struct Visit {
    std::int64_t id;
    std::size_t page;
    std::int64_t time;
    std::int64_t duration;
  };
  const Power_law popular_page(page_count, 0.9);
  constexpr std::int64_t year_start = (1546300800 + 11644473600) * 1000000;  // 2019-01-01 UTC
  // A 365-day span in microseconds, the unit of year_start too; each visit time is year_start plus
  // a uniform offset below it.
  constexpr std::int64_t year = std::int64_t{365} * 86400 * 1000000;
  std::vector<Visit> drawn(visit_rows);
  for (Visit& visit : drawn) {
    visit.page = popular_page(random);
    visit.id = page_ids[visit.page];
    visit.time = year_start + static_cast<std::int64_t>(random() % year);
    // Three visits in four get a random stay below 3600000000 microseconds; the fourth gets 0.
    visit.duration = random() % 4 ? static_cast<std::int64_t>(random() % 3600000000) : 0;
  }
  // By id, then time, so each page's visits lie together, oldest first.
  std::sort(drawn.begin(), drawn.end(),
            [](const Visit& a, const Visit& b) { return a.id != b.id ? a.id < b.id : a.time < b.time; });

  // Searches: a term by popularity, mostly on one of the engines.
  const Power_law popular_term(std::max<std::size_t>(1, visit_rows / 125), 1.0);
  std::vector<std::pair<std::string, std::string>> searched(visit_rows / 50);
  for (auto& [term, url] : searched) {
    const std::size_t t = popular_term(random);
    // Terms whose index is a multiple of 4 take the CJK prefix; the rest take "query ".
    term = (t % 4 ? "query " : "查询 ") + std::to_string(t);
    url = std::string(engine_prefixes[random() % 7]) + std::to_string(t);
  }

  History history;
  // Summing every text first lets texts be reserved once, so the appends in keep never reallocate
  // and the views already handed out stay valid.
  std::size_t bytes = 0;
  for (const Visit& visit : drawn) bytes += urls[visit.page].size() + titles[visit.page].size();
  for (const auto& [term, url] : searched) bytes += term.size() + url.size();
  history.texts.reserve(bytes);
  // Appends a copy and returns a text field viewing that copy inside texts, not the caller's
  // temporary string.
  const auto keep = [&](std::string_view text) {
    const std::size_t at = history.texts.size();
    history.texts += text;
    return Field::of_text(std::string_view(history.texts).substr(at, text.size()));
  };
  history.visits.reserve(drawn.size());
  for (const Visit& visit : drawn) {
    history.visits.push_back({Field::of_integer(visit.id), keep(urls[visit.page]), keep(titles[visit.page]),
                              Field::of_integer(visit.time), Field::of_integer(visit.duration)});
  }
  for (std::size_t i = 0; i < searched.size(); ++i) {
    // One in fifty search rows lost its page row and carries no URL.
    const Field url = i % 50 ? keep(searched[i].second) : Field{};
    history.searches.push_back({keep(searched[i].first), url});
  }
  // The reports below read the rows through this record, not through the vectors above.
  history.record = &record_of(history.visits, history.searches);
  const std::vector<std::string> days = get_history_date_time(history.record->history_data);
  // With no days, earliest_day stays empty.
  if (!days.empty()) history.earliest_day = days.front();
  return history;
}

// Set from --rows in main before history() is first called; the history is built with whatever
// value it holds then.
std::size_t visit_rows = 1000000;

const History& history() {
  // Built on the first call only; later calls return the same object.
  static const History built = make_history(visit_rows);
  return built;
}

void set_rows(benchmark::State& state) {
  // Items are visit rows per iteration, so the library reports rows per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(history().visits.size()));
}

void website_count_rank(benchmark::State& state) {
  const History& h = history();
  const Count_box_value count_box{Count_box_value::Kind::text, "10"};
  // DoNotOptimize keeps the JSON text, so both the report and its serialization are timed.
  for (auto _ : state)
    benchmark::DoNotOptimize(figure_json(plot_bar_website_count_rank(count_box, h.record->history_data)));
  set_rows(state);
}
BENCHMARK(website_count_rank)->Unit(benchmark::kMillisecond);

void day_count_rank(benchmark::State& state) {
  const History& h = history();
  for (auto _ : state) benchmark::DoNotOptimize(figure_json(plot_scatter_website_count_rank(h.record->history_data)));
  set_rows(state);
}
BENCHMARK(day_count_rank)->Unit(benchmark::kMillisecond);

void history_date_time(benchmark::State& state) {
  const History& h = history();
  for (auto _ : state) benchmark::DoNotOptimize(date_options_json(get_history_date_time(h.record->history_data)));
  set_rows(state);
}
BENCHMARK(history_date_time)->Unit(benchmark::kMillisecond);

void day_diff_time_count(benchmark::State& state) {
  const History& h = history();
  for (auto _ : state) {
    benchmark::DoNotOptimize(figure_json(plot_scatter_website_diff_time(h.earliest_day, h.record->history_data)));
  }
  set_rows(state);
}
BENCHMARK(day_diff_time_count)->Unit(benchmark::kMillisecond);

void url_count_rank(benchmark::State& state) {
  const History& h = history();
  for (auto _ : state) benchmark::DoNotOptimize(table_rows_json(table_data_url_count_rank(h.record->history_data)));
  set_rows(state);
}
BENCHMARK(url_count_rank)->Unit(benchmark::kMillisecond);

void url_time_rank(benchmark::State& state) {
  const History& h = history();
  for (auto _ : state) benchmark::DoNotOptimize(table_rows_json(table_data_url_time_rank(h.record->history_data)));
  set_rows(state);
}
BENCHMARK(url_time_rank)->Unit(benchmark::kMillisecond);

void search_word_count_rank(benchmark::State& state) {
  const History& h = history();
  for (auto _ : state) {
    // search_word is dereferenced, so the record must carry a search list; both figures are
    // serialized on each iteration.
    const auto [keywords, engines] = plot_bar_search_word_count_rank(*h.record->search_word);
    benchmark::DoNotOptimize(figure_json(keywords));
    benchmark::DoNotOptimize(figure_json(engines));
  }
  // Counts search rows, unlike set_rows, which counts visit rows.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(h.searches.size()));
}
BENCHMARK(search_word_count_rank)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Takes --rows=N out of the arguments before the benchmark library reads them.
  int kept = 1;
  // Compacts argv in place: "bench --rows=1000 --benchmark_filter=x" leaves argc 2, argv[0]
  // unchanged and argv[1] the filter, so the library never sees --rows.
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rows=", 7) == 0) {
      // strtoull gives 0 for text without digits, which builds 1 page, 1 site and no visit or
      // search rows.
      visit_rows = std::strtoull(argv[i] + 7, nullptr, 10);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  // Any argument left that the library did not take ends the run with 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Builds the history before the benchmarks run, so its cost stays out of every timing.
  history();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
