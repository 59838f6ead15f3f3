#include "app_plot.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <bit>
#include <deque>

#include "base/json_writer.h"

namespace {

// ---------------------------------------------------------------------------
// Calendar

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and back
// (Howard Hinnant's days_from_civil and civil_from_days).
constexpr Day_number days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

struct Civil_date {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr Civil_date civil_from_days(Day_number days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;  // March is 0
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  return {static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2), month, day};
}

// Report days stay within four-digit years.
constexpr Day_number first_report_day = days_from_civil(0, 1, 1);
constexpr Day_number last_report_day = days_from_civil(9999, 12, 31);
constexpr double first_report_second = first_report_day * 86400.0;
constexpr double last_report_second = last_report_day * 86400.0 + 86399.0;

// A microsecond count divided by 1000000, rounded once to the nearest double.
double seconds_of_microseconds(std::int64_t microseconds) {
  constexpr std::int64_t exact_in_double = std::int64_t{1} << 53;
  if (microseconds >= -exact_in_double && microseconds <= exact_in_double) {
    return static_cast<double>(microseconds) / 1e6;
  }
  // Converting first would round the count itself. The whole seconds (below
  // 2^44) are exact in a double, and their sum with the rounded fraction rounds
  // to the same double as the exact quotient: at this size a quotient with six
  // decimals lies more than 1e-11 from every halfway point between doubles,
  // while the fraction's rounding error is below 1e-16.
  return static_cast<double>(microseconds / 1000000) + static_cast<double>(microseconds % 1000000) / 1e6;
}

// The day and hour of a whole second since 1970-01-01 00:00 at UTC+8.
Report_time report_time_of_second(std::int64_t second) {
  const std::int64_t second_of_day = ((second % 86400) + 86400) % 86400;
  return {(second - second_of_day) / 86400, static_cast<int>(second_of_day / 3600)};
}

Report_time report_time_of_seconds(double seconds_since_1601) {
  double local_seconds = seconds_since_1601 - 11644473600.0;
  local_seconds = local_seconds + 28800.0;
  if (!(local_seconds >= first_report_second)) local_seconds = first_report_second;  // NaN too
  if (!(local_seconds <= last_report_second)) local_seconds = last_report_second;
  return report_time_of_second(static_cast<std::int64_t>(std::floor(local_seconds)));
}

void write_digits(char* out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
}

// ---------------------------------------------------------------------------
// Site keys

// Where a URL's site key comes from: the text between its first "//" and the
// next "/", which still loses every "www.", or the whole URL, which is its own
// key unchanged when it holds no "//".
struct Site_source {
  std::string_view text;
  bool whole_url = false;

  bool operator==(const Site_source&) const = default;
};

Site_source site_source(std::string_view url) {
  const std::size_t slashes = url.find("//");
  if (slashes == std::string_view::npos) return {url, true};
  const std::string_view rest = url.substr(slashes + 2);
  return {rest.substr(0, rest.find('/')), false};
}

// The host with every "www." removed in one pass from left to right: a view
// into `host` when there is none, otherwise into `buffer`.
std::string_view without_www(std::string_view host, std::string& buffer) {
  static constexpr std::string_view www = "www.";
  std::size_t found = host.find(www);
  if (found == std::string_view::npos) return host;
  buffer.clear();
  std::size_t kept = 0;
  while (found != std::string_view::npos) {
    buffer.append(host.substr(kept, found - kept));
    kept = found + www.size();
    found = host.find(www, kept);
  }
  buffer.append(host.substr(kept));
  return buffer;
}

// The site key from its source: a view into the URL, or into `buffer` when
// "www." was removed.
std::string_view site_key(const Site_source& source, std::string& buffer) {
  return source.whole_url ? source.text : without_www(source.text, buffer);
}

// ---------------------------------------------------------------------------
// Count parsing

// A decimal magnitude being read, saturating once it leaves 64 bits.
struct Magnitude {
  std::uint64_t value = 0;
  bool overflow = false;

  void add_digit(unsigned digit) {
    if (overflow || value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      overflow = true;
      return;
    }
    value = value * 10 + digit;
  }
};

Count signed_count(bool negative, const Magnitude& magnitude) {
  constexpr std::uint64_t max_positive = std::numeric_limits<Count>::max();
  if (negative) {
    if (magnitude.overflow || magnitude.value > max_positive) return std::numeric_limits<Count>::min();
    return -static_cast<Count>(magnitude.value);
  }
  if (magnitude.overflow || magnitude.value > max_positive) return std::numeric_limits<Count>::max();
  return static_cast<Count>(magnitude.value);
}

// A JSON number: only the integer form (an optional minus and digits) counts.
Count count_of_number(std::string_view number) {
  const bool negative = number.starts_with('-');
  if (negative) number.remove_prefix(1);
  if (number.empty()) return 0;
  Magnitude magnitude;
  for (char c : number) {
    if (c < '0' || c > '9') return 0;
    magnitude.add_digit(static_cast<unsigned>(c - '0'));
  }
  return signed_count(negative, magnitude);
}

Count count_of_text(std::string_view text) {
  enum class State { leading_space, sign, digit, underscore, trailing_space };
  State state = State::leading_space;
  bool negative = false;
  Magnitude magnitude;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    // Decode one code point; the window keeps the offsets within int32_t.
    const auto window = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - at, 4));
    std::int32_t step = 0;
    UChar32 c;
    U8_NEXT(bytes + at, step, window, c);
    at += static_cast<std::size_t>(step);
    if (c < 0) return 0;

    if (u_isUWhiteSpace(c)) {
      if (state == State::digit)
        state = State::trailing_space;
      else if (state != State::leading_space && state != State::trailing_space)
        return 0;
    } else if (c == '+' || c == '-') {
      if (state != State::leading_space) return 0;
      negative = c == '-';
      state = State::sign;
    } else if (c == '_') {
      if (state != State::digit) return 0;
      state = State::underscore;
    } else if (u_charType(c) == U_DECIMAL_DIGIT_NUMBER) {
      if (state == State::trailing_space) return 0;
      magnitude.add_digit(static_cast<unsigned>(u_charDigitValue(c)));
      state = State::digit;
    } else {
      return 0;
    }
  }
  if (state != State::digit && state != State::trailing_space) return 0;
  return signed_count(negative, magnitude);
}

// ---------------------------------------------------------------------------
// JSON writing

using base::append_json_number;
using base::append_json_string;

void append_field(std::string& out, const Field& field) {
  switch (field.kind) {
    case Kind::null: out += "null"; break;
    case Kind::integer: append_json_number(out, field.integer); break;
    case Kind::real: append_json_number(out, field.real); break;
    case Kind::text: append_json_string(out, field.text()); break;
  }
}

template <class Value>
void append_array(std::string& out, std::span<const Value> values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    if constexpr (std::is_same_v<Value, std::string>) {
      append_json_string(out, values[i]);
    } else {
      append_json_number(out, values[i]);
    }
  }
  out += ']';
}

void append_x(std::string& out, const Figure& figure) {
  std::visit([&](const auto& x) { append_array(out, std::span(x)); }, figure.x);
}

void append_common_layout(std::string& out, const Figure& figure) {
  out += R"json("layout":{"showlegend":false,"margin":{"l":40,"r":0,"t":40,"b":30},)json"
         R"json("paper_bgcolor":"rgba(0,0,0,0)","plot_bgcolor":"rgba(0,0,0,0)","xaxis":{"title":)json";
  append_json_string(out, figure.x_title);
  out += R"(},"yaxis":{"title":)";
  append_json_string(out, figure.y_title);
  out += "}}";
}

// ---------------------------------------------------------------------------
// Grouping by a field's kind and value

struct Field_hash {
  std::size_t operator()(const Field& field) const {
    const auto kind = static_cast<std::size_t>(field.kind);
    switch (field.kind) {
      case Kind::null: return kind;
      case Kind::integer: return std::hash<std::int64_t>{}(field.integer) ^ kind;
      case Kind::real: return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(field.real)) ^ kind;
      case Kind::text: return std::hash<std::string_view>{}(field.text()) ^ kind;
    }
    return kind;
  }
};

// Equal kind and equal value; reals compare by their bits, so every value,
// even a NaN, equals itself.
struct Field_equal {
  bool operator()(const Field& a, const Field& b) const {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case Kind::null: return true;
      case Kind::integer: return a.integer == b.integer;
      case Kind::real: return std::bit_cast<std::uint64_t>(a.real) == std::bit_cast<std::uint64_t>(b.real);
      case Kind::text: return a.text() == b.text();
    }
    return false;
  }
};

// The text of a field as a chart label: a text as it is, any other value as
// its JSON form.
std::string label_of(const Field& field) {
  if (field.kind == Kind::text) return std::string(field.text());
  std::string label;
  append_field(label, field);
  return label;
}

// ---------------------------------------------------------------------------
// Reports

constexpr std::string_view title_site = "网站";
constexpr std::string_view title_day = "时间";
constexpr std::string_view title_hour = "时刻(24小时制)";
constexpr std::string_view title_keyword = "关键词";
constexpr std::string_view title_count = "次数";

constexpr std::array<std::string_view, 6> search_engine_hosts = {"www.google.com", "www.bing.com",  "www.yahoo.com",
                                                                 "www.baidu.com",  "www.sogou.com", "www.so.com"};

constexpr Count page_table_size = 100;
constexpr Count keyword_chart_size = 10;

Figure bar_figure(std::vector<std::string> x, std::vector<std::int64_t> y, std::string_view x_title) {
  return {.style = Figure_style::bar, .x = std::move(x), .y = std::move(y), .x_title = x_title, .y_title = title_count};
}

template <class X>
Figure activity_line_figure(std::vector<X> x, std::vector<std::int64_t> y, std::string_view x_title) {
  std::vector<double> sizes = marker_sizes(y);
  return {.style = Figure_style::activity_line,
          .x = std::move(x),
          .y = std::move(y),
          .marker_size = std::move(sizes),
          .x_title = x_title,
          .y_title = title_count};
}

Ordered_map<Day_number, std::int64_t> count_visits_per_day(const Visit_list& visits) {
  Ordered_map<Day_number, std::int64_t> days;
  // Rows of one page come in time order, so most rows share the previous row's day.
  std::int64_t* previous = nullptr;
  Day_number previous_day = 0;
  for (std::size_t row = 0; row < visits.size(); ++row) {
    const Day_number day = report_time(visits.visit_time[row]).day;
    if (!previous || day != previous_day) {
      previous = lookup(days, day);
      if (!previous) previous = &append(days, day, std::int64_t{0});
      previous_day = day;
    }
    ++*previous;
  }
  return days;
}

std::string day_text(Day_number day) {
  const Report_day text = report_day_text(day);
  return std::string(text.data(), text.size());
}

// Groups the visit rows by page id, adding up each row's measure (of its row
// number) in list order and keeping the URL and title of the page's last row,
// and makes the rows of the top 100 pages. The rows of a run share their page.
template <class Measure, class Measure_of>
std::vector<Table_row> rank_pages(const Visit_list& visits, Measure_of measure_of) {
  using Page_entry = std::tuple<Measure, Field, Field>;
  Ordered_map<Field, Page_entry, Field_hash, Field_equal> pages;
  std::size_t row = 0;
  for (std::size_t run = 0; run < visits.run_count; ++run) {
    const Field id = visits.id[run];
    const std::size_t end = row + visits.run_size(run);
    Page_entry* page = lookup(pages, id);
    if (!page) page = &append(pages, id, Page_entry{measure_of(row++), Field{}, Field{}});
    auto& [total, url, title] = *page;
    for (; row < end; ++row) total += measure_of(row);
    url = visits.url[run];
    title = visits.title[run];
  }

  const auto ranked = get_top_k_from_dict_value_1(pages, page_table_size);
  std::vector<Table_row> rows;
  rows.reserve(ranked.size());
  for (const auto& [id, entry] : ranked) {
    const auto& [total, url, title] = entry;
    Field count;
    if constexpr (std::is_same_v<Measure, double>) {
      count = Field::of_real(total);
    } else {
      count = Field::of_integer(total);
    }
    rows.push_back({static_cast<std::int64_t>(rows.size()) + 1, url, title, count});
  }
  return rows;
}

}  // namespace

// ---------------------------------------------------------------------------
// Primitives

std::string_view url_simplification(std::string_view url, std::string& buffer) {
  return site_key(site_source(url), buffer);
}

std::string url_simplification(std::string_view url) {
  std::string buffer;
  return std::string(url_simplification(url, buffer));
}

Count convert_to_number(const Count_box_value& value) {
  switch (value.kind) {
    case Count_box_value::Kind::none: return 0;
    case Count_box_value::Kind::number: return count_of_number(value.raw);
    case Count_box_value::Kind::text: return count_of_text(value.raw);
  }
  return 0;
}

Report_time report_time(std::int64_t visit_time) {
  // From 2^33 to 2^34 seconds after 1601 (the years 1873 to 2145) the double
  // steps are exact but for the first rounding, and that one never reaches the
  // next whole second: a quotient at least 1e-6 below it stays below, as the
  // doubles there lie 2^-19 apart. So whole integer seconds give the same day.
  constexpr std::int64_t fast_from = (std::int64_t{1} << 33) * 1000000;
  constexpr std::int64_t fast_to = (std::int64_t{1} << 34) * 1000000;
  if (visit_time >= fast_from && visit_time < fast_to) {
    const std::int64_t second = visit_time / 1000000 - 11644473600 + 28800;
    return report_time_of_second(second);
  }
  return report_time_of_seconds(seconds_of_microseconds(visit_time));
}

Report_time report_time(double visit_time) { return report_time_of_seconds(visit_time / 1e6); }

Report_time report_time(const Field& visit_time) {
  switch (visit_time.kind) {
    case Kind::integer: return report_time(visit_time.integer);
    case Kind::real: return report_time(visit_time.real);
    default: throw Bad_visit_field("a visit time is not a number");
  }
}

Report_day report_day_text(Day_number day) {
  const Civil_date date = civil_from_days(std::clamp(day, first_report_day, last_report_day));
  Report_day text;
  write_digits(text.data(), static_cast<unsigned>(date.year), 4);
  text[4] = '-';
  write_digits(text.data() + 5, date.month, 2);
  text[7] = '-';
  write_digits(text.data() + 8, date.day, 2);
  return text;
}

std::optional<Day_number> parse_report_day(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  unsigned fields[3] = {};
  const std::pair<std::size_t, std::size_t> spans[3] = {{0, 4}, {5, 2}, {8, 2}};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t at = spans[i].first; at < spans[i].first + spans[i].second; ++at) {
      if (text[at] < '0' || text[at] > '9') return std::nullopt;
      fields[i] = fields[i] * 10 + static_cast<unsigned>(text[at] - '0');
    }
  }
  if (fields[1] < 1 || fields[1] > 12 || fields[2] < 1 || fields[2] > 31) return std::nullopt;
  // A day past the month's end comes back as another text.
  const Day_number day = days_from_civil(fields[0], fields[1], fields[2]);
  const Report_day written = report_day_text(day);
  if (std::string_view(written.data(), written.size()) != text) return std::nullopt;
  return day;
}

double round_to_hundredths(double x) {
  static_assert(std::numeric_limits<long double>::digits >= 64, "a double times 100 must be exact in long double");
  // From 2^46 on, doubles lie at least 1/64 apart, so the double nearest to
  // the nearest hundredth is x itself.
  if (!(std::fabs(x) < 0x1p46)) return x;

  // Fast path: x * 100 in double is off the exact product by at most half its
  // last place; unless it lies that close to a half, both round the same way.
  const double scaled = x * 100;
  double whole = static_cast<double>(static_cast<std::int64_t>(scaled));  // toward zero
  const double fraction = std::fabs(scaled - whole);
  if (std::fabs(fraction - 0.5) > std::fabs(scaled) * 0x1p-52) {
    if (fraction > 0.5) whole += std::copysign(1.0, scaled);
    return std::copysign(whole / 100, x);
  }

  // Near a half: 53 bits times the 7 bits of 100 fit the 64-bit significand of
  // long double, so this product is exact.
  const long double exact = static_cast<long double>(x) * 100;
  long double floor = std::floor(exact);
  const long double above_floor = exact - floor;
  if (above_floor > 0.5L || (above_floor == 0.5L && static_cast<std::int64_t>(floor) % 2 != 0)) floor += 1;
  return std::copysign(static_cast<double>(floor) / 100, x);
}

double stay_time_hours(const Field& visit_duration) {
  switch (visit_duration.kind) {
    case Kind::integer: return round_to_hundredths(seconds_of_microseconds(visit_duration.integer) / 3600.0);
    case Kind::real: return round_to_hundredths(visit_duration.real / 1e6 / 3600.0);
    default: throw Bad_visit_field("a visit duration is not a number");
  }
}

std::vector<double> marker_sizes(std::span<const std::int64_t> values) {
  std::vector<double> sizes;
  if (values.empty()) return sizes;
  const double largest = static_cast<double>(*std::max_element(values.begin(), values.end()));
  sizes.reserve(values.size());
  for (std::int64_t value : values) sizes.push_back(static_cast<double>(value) / largest * 30);
  return sizes;
}

std::string figure_json(const Figure& figure) {
  std::string out;
  switch (figure.style) {
    case Figure_style::empty: return "{}";
    case Figure_style::bar:
      out += R"({"data":[{"type":"bar","x":)";
      append_x(out, figure);
      out += R"(,"y":)";
      append_array(out, std::span(figure.y));
      out += R"json(,"name":"bar","marker":{"color":"rgb(55, 83, 109)"}}],)json";
      append_common_layout(out, figure);
      out += '}';
      return out;
    case Figure_style::activity_line:
      out += R"({"data":[{"type":"scatter","x":)";
      append_x(out, figure);
      out += R"(,"y":)";
      append_array(out, std::span(figure.y));
      out +=
          R"json(,"name":"lines+markers","mode":"lines+markers","marker":{"color":"rgba(55, 83, 109, .8)","size":)json";
      append_array(out, std::span(figure.marker_size));
      out += R"(},"fill":"tozeroy"}],)";
      append_common_layout(out, figure);
      out += '}';
      return out;
    case Figure_style::donut:
      out += R"({"data":[{"type":"pie","labels":)";
      append_x(out, figure);
      out += R"(,"values":)";
      append_array(out, std::span(figure.y));
      out += R"(,"hole":0.3}]})";
      return out;
  }
  return "{}";
}

// ---------------------------------------------------------------------------
// Reports

Figure plot_bar_website_count_rank(const Count_box_value& count_box, const Visit_list& visits) {
  Ordered_map<std::string_view, std::int64_t> sites;
  std::deque<std::string> rewritten_keys;  // keys that are no view into a URL, at fixed addresses
  std::string buffer;
  // A run's rows share their page, so its site key is found once per run; the
  // pages of one site often follow each other and share their key's source,
  // so most runs count for the previous run's site.
  std::int64_t* previous = nullptr;
  Site_source previous_source;
  for (std::size_t run = 0; run < visits.run_count; ++run) {
    const Field url_field = visits.url[run];
    const std::string_view url = url_field.kind == Kind::text ? url_field.text() : std::string_view{};
    const Site_source source = site_source(url);
    if (!previous || source != previous_source) {
      const std::string_view key = site_key(source, buffer);
      previous = lookup(sites, key);
      if (!previous) {
        const std::string_view stable_key =
            key.data() == buffer.data() ? std::string_view(rewritten_keys.emplace_back(key)) : key;
        previous = &append(sites, stable_key, std::int64_t{0});
      }
      previous_source = source;
    }
    *previous += static_cast<std::int64_t>(visits.run_size(run));
  }

  const auto ranked = get_top_k_from_dict(sites, convert_to_number(count_box));
  std::vector<std::string> x;
  std::vector<std::int64_t> y;
  x.reserve(ranked.size());
  y.reserve(ranked.size());
  for (const auto& [site, count] : ranked) {
    x.emplace_back(site);
    y.push_back(count);
  }
  return bar_figure(std::move(x), std::move(y), title_site);
}

Figure plot_scatter_website_count_rank(const Visit_list& visits) {
  const auto by_day = sort_time_dict(count_visits_per_day(visits));
  std::vector<std::string> x;
  std::vector<std::int64_t> y;
  x.reserve(by_day.size());
  y.reserve(by_day.size());
  for (const auto& [day, count] : by_day) {
    x.push_back(day_text(day));
    y.push_back(count);
  }
  return activity_line_figure(std::move(x), std::move(y), title_day);
}

std::vector<std::string> get_history_date_time(const Visit_list& visits) {
  const auto by_day = sort_time_dict(count_visits_per_day(visits));
  std::vector<std::string> days;
  days.reserve(by_day.size());
  for (const auto& entry : by_day) days.push_back(day_text(entry.first));
  return days;
}

std::string date_options_json(std::span<const std::string> days) {
  std::string out = "[";
  for (std::size_t i = 0; i < days.size(); ++i) {
    if (i) out += ',';
    out += R"({"label":)";
    append_json_string(out, days[i]);
    out += R"(,"value":)";
    append_json_string(out, days[i]);
    out += '}';
  }
  out += ']';
  return out;
}

Figure plot_scatter_website_diff_time(std::optional<std::string_view> date_time_value, const Visit_list& visits) {
  if (!date_time_value) return {};
  // A text that is no report day matches no row; the rows are read all the same,
  // so a bad visit time fails the report whatever day is chosen.
  const std::optional<Day_number> chosen = parse_report_day(*date_time_value);
  std::array<std::int64_t, 24> per_hour{};
  for (std::size_t row = 0; row < visits.size(); ++row) {
    const Report_time time = report_time(visits.visit_time[row]);
    if (chosen && time.day == *chosen) ++per_hour[static_cast<std::size_t>(time.hour)];
  }
  if (*std::max_element(per_hour.begin(), per_hour.end()) == 0) return {};

  std::vector<std::int64_t> hours(24);
  std::iota(hours.begin(), hours.end(), std::int64_t{0});
  return activity_line_figure(std::move(hours), std::vector<std::int64_t>(per_hour.begin(), per_hour.end()),
                              title_hour);
}

std::vector<Table_row> table_data_url_count_rank(const Visit_list& visits) {
  return rank_pages<std::int64_t>(visits, [](std::size_t) { return std::int64_t{1}; });
}

std::vector<Table_row> table_data_url_time_rank(const Visit_list& visits) {
  return rank_pages<double>(visits, [&](std::size_t row) { return stay_time_hours(visits.visit_duration[row]); });
}

std::string table_rows_json(std::span<const Table_row> rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    out += R"({"id":)";
    append_json_number(out, rows[i].id);
    out += R"(,"url":)";
    append_field(out, rows[i].url);
    out += R"(,"title":)";
    append_field(out, rows[i].title);
    out += R"(,"count":)";
    append_field(out, rows[i].count);
    out += '}';
  }
  out += ']';
  return out;
}

std::pair<Figure, Figure> plot_bar_search_word_count_rank(const Search_list& searches) {
  // Term -> (number of search rows, URL of the term's first row).
  Ordered_map<Field, std::pair<std::int64_t, Field>, Field_hash, Field_equal> terms;
  for (std::size_t row = 0; row < searches.size(); ++row) {
    const Field term = searches.term[row];
    if (auto* entry = lookup(terms, term)) {
      ++entry->first;
    } else {
      append(terms, term, std::pair{std::int64_t{1}, searches.url[row]});
    }
  }

  const auto ranked = get_top_k_from_dict_value_1(terms, keyword_chart_size);
  std::vector<std::string> x;
  std::vector<std::int64_t> y;
  for (const auto& [term, entry] : ranked) {
    x.push_back(label_of(term));
    y.push_back(entry.first);
  }
  Figure keywords = bar_figure(std::move(x), std::move(y), title_keyword);

  // Each distinct term counts once, for the first engine whose host its first
  // URL contains; a URL that is not text contains none.
  std::vector<std::int64_t> per_engine(search_engine_hosts.size(), 0);
  for (const auto& [term, entry] : terms.entries) {
    const Field& url = entry.second;
    if (url.kind != Kind::text) continue;
    for (std::size_t engine = 0; engine < search_engine_hosts.size(); ++engine) {
      if (url.text().find(search_engine_hosts[engine]) != std::string_view::npos) {
        ++per_engine[engine];
        break;
      }
    }
  }
  Figure engines{.style = Figure_style::donut,
                 .x = std::vector<std::string>(search_engine_hosts.begin(), search_engine_hosts.end()),
                 .y = std::move(per_engine)};
  return {std::move(keywords), std::move(engines)};
}
