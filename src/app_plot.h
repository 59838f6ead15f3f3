// Report computations: the shared primitives (site keys, insertion-ordered
// counting maps, top-k selection, count parsing, report day and hour), the
// figure descriptions drawn by the page's charts, the page-table rows, and the
// report functions that build them from the visit and search rows of a store
// record.
//
// Everything here is a pure function of its arguments. The report functions
// walk up to millions of rows on every request, so they count into maps keyed
// by views of the record's texts and format texts only per distinct key.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "store_record.h"

// ---------------------------------------------------------------------------
// Insertion-ordered map

// One slot of an Ordered_map's index: the position of an entry plus one (0 marks
// a free slot) and the upper half of the key's hash.
struct Ordered_map_slot {
  std::uint32_t position_plus_one = 0;
  std::uint32_t hash = 0;
};

// A map whose entries iterate in the order their keys were first inserted.
// `entries` is that order; `slots` is an open-addressing index into it (linear
// probing, power-of-two size, at most half full). Entries are never removed.
template <class Key, class Value, class Hash = std::hash<Key>, class Equal = std::equal_to<Key>>
struct Ordered_map {
  std::vector<std::pair<Key, Value>> entries;
  std::vector<Ordered_map_slot> slots;
};

namespace ordered_map_detail {

// Spreads a hash that may be weak in its high bits (std::hash of an integer is
// the integer itself) over all 32 bits that the index uses.
inline std::uint32_t spread(std::size_t h) {
  std::uint64_t x = h;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<std::uint32_t>(x >> 32);
}

// Position in `slots` where `key` sits, or the free slot where it would go.
template <class Key, class Value, class Hash, class Equal>
std::size_t probe(const Ordered_map<Key, Value, Hash, Equal>& map, const Key& key, std::uint32_t hash) {
  const std::size_t mask = map.slots.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Ordered_map_slot& slot = map.slots[i];
    if (slot.position_plus_one == 0) return i;
    if (slot.hash == hash && Equal{}(map.entries[slot.position_plus_one - 1].first, key)) return i;
  }
}

template <class Key, class Value, class Hash, class Equal>
void grow(Ordered_map<Key, Value, Hash, Equal>& map) {
  std::vector<Ordered_map_slot> old = std::move(map.slots);
  map.slots.assign(old.empty() ? 16 : old.size() * 2, Ordered_map_slot{});
  const std::size_t mask = map.slots.size() - 1;
  for (const Ordered_map_slot& slot : old) {
    if (slot.position_plus_one == 0) continue;
    std::size_t i = slot.hash & mask;
    while (map.slots[i].position_plus_one != 0) i = (i + 1) & mask;
    map.slots[i] = slot;
  }
}

}  // namespace ordered_map_detail

// The value of `key`, or nullptr. The pointer is valid until the next append.
template <class Key, class Value, class Hash, class Equal>
Value* lookup(Ordered_map<Key, Value, Hash, Equal>& map, const Key& key) {
  if (map.slots.empty()) return nullptr;
  const std::uint32_t hash = ordered_map_detail::spread(Hash{}(key));
  const Ordered_map_slot& slot = map.slots[ordered_map_detail::probe(map, key, hash)];
  return slot.position_plus_one ? &map.entries[slot.position_plus_one - 1].second : nullptr;
}

// Appends the entry (key, value); `key` must not be in the map yet.
template <class Key, class Value, class Hash, class Equal>
Value& append(Ordered_map<Key, Value, Hash, Equal>& map, Key key, Value value) {
  if ((map.entries.size() + 1) * 2 > map.slots.size()) ordered_map_detail::grow(map);
  const std::uint32_t hash = ordered_map_detail::spread(Hash{}(key));
  const std::size_t i = ordered_map_detail::probe(map, key, hash);
  map.entries.emplace_back(std::move(key), std::move(value));
  map.slots[i] = {static_cast<std::uint32_t>(map.entries.size()), hash};
  return map.entries.back().second;
}

// ---------------------------------------------------------------------------
// Top-k selection and date ordering

// A count as the count box asks for it. Counts beyond 64 bits saturate to the
// largest or smallest value, which select every entry or none alike.
using Count = std::int64_t;

// The result of a top-k selection: the selected entries in rank order.
template <class Key, class Value>
using Ranked_map = std::vector<std::pair<Key, Value>>;

namespace top_k_detail {

// Whether ranking number `a` ranks strictly above `b`. A NaN ranks lowest,
// level with minus infinity, so that the order stays a strict weak order.
template <class Number>
bool ranks_above(Number a, Number b) {
  if constexpr (std::is_floating_point_v<Number>) {
    if (std::isnan(a)) a = -std::numeric_limits<Number>::infinity();
    if (std::isnan(b)) b = -std::numeric_limits<Number>::infinity();
  }
  return a > b;
}

// Ranks the entries by `rank_of(value)`, largest first and equal numbers in map
// order, and keeps the first k (k >= 0) or all but the last -k (k < 0).
template <class Key, class Value, class Hash, class Equal, class Rank_of>
Ranked_map<Key, Value> select(const Ordered_map<Key, Value, Hash, Equal>& map, Count k, Rank_of rank_of) {
  const auto& entries = map.entries;
  const std::size_t size = entries.size();
  std::size_t keep = 0;
  if (k >= 0) {
    keep = static_cast<std::uint64_t>(k) < size ? static_cast<std::size_t>(k) : size;
  } else if (k > -static_cast<Count>(size)) {
    keep = size - static_cast<std::size_t>(-k);
  }

  std::vector<std::uint32_t> order(size);
  std::iota(order.begin(), order.end(), 0u);
  const auto before = [&](std::uint32_t a, std::uint32_t b) {
    const auto rank_a = rank_of(entries[a].second);
    const auto rank_b = rank_of(entries[b].second);
    if (ranks_above(rank_a, rank_b)) return true;
    if (ranks_above(rank_b, rank_a)) return false;
    return a < b;
  };
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(), before);

  Ranked_map<Key, Value> ranked;
  ranked.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) ranked.push_back(entries[order[i]]);
  return ranked;
}

}  // namespace top_k_detail

// The k entries with the largest values, largest first, ties in map order.
// A negative k keeps all but the last -k entries of that ranking.
template <class Key, class Value, class Hash, class Equal>
Ranked_map<Key, Value> get_top_k_from_dict(const Ordered_map<Key, Value, Hash, Equal>& map, Count k) {
  return top_k_detail::select(map, k, [](const Value& value) { return value; });
}

// As get_top_k_from_dict, ranking by the first element of each value (a pair or
// tuple); the values are kept whole.
template <class Key, class Value, class Hash, class Equal>
Ranked_map<Key, Value> get_top_k_from_dict_value_1(const Ordered_map<Key, Value, Hash, Equal>& map, Count k) {
  return top_k_detail::select(map, k, [](const Value& value) { return std::get<0>(value); });
}

// A report day as the number of days from 1970-01-01 to its date. Report days
// lie in the years 0000 to 9999, where the order of these numbers is the order
// of the day texts.
using Day_number = std::int64_t;

// The entries of a map keyed by report day, earliest day first.
template <class Value, class Hash, class Equal>
Ranked_map<Day_number, Value> sort_time_dict(const Ordered_map<Day_number, Value, Hash, Equal>& by_day) {
  Ranked_map<Day_number, Value> sorted = by_day.entries;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return sorted;
}

// ---------------------------------------------------------------------------
// Site keys and count parsing

// The site key of a URL: the text between its first "//" and the next "/",
// with every "www." removed. A URL that holds no "//" is its own key, unchanged.
std::string url_simplification(std::string_view url);

// The same key without allocating: a view into `url` when no "www." is removed,
// otherwise a view into `buffer`, which is overwritten.
std::string_view url_simplification(std::string_view url, std::string& buffer);

// The count box's value as the page sends it: absent (or any JSON value other
// than a number or a string), a JSON number given by its source text, or a
// string given by its decoded UTF-8 text.
struct Count_box_value {
  enum class Kind { none, number, text };
  Kind kind = Kind::none;
  std::string_view raw;
};

// The integer that the value spells, or 0. A number must be written as an
// integer (no fraction, no exponent). A text may hold Unicode white space
// around an optional ASCII sign and Unicode decimal digits, with single
// underscores between digits. Values beyond 64 bits saturate.
Count convert_to_number(const Count_box_value& value);

// ---------------------------------------------------------------------------
// Report day and hour, stay time

// A visit time or duration field that holds no number.
struct Bad_visit_field : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The calendar day and hour of a visit at UTC+8.
struct Report_time {
  Day_number day = 0;
  int hour = 0;
};

// The report time of a visit time in microseconds since 1601-01-01 UTC. The
// seconds are computed in double precision, as the quotient of the exact
// division rounded once. Times before 0000-01-01 00:00 or after 9999-12-31
// 23:59:59 (at UTC+8) are clamped to those instants.
Report_time report_time(std::int64_t visit_time);
Report_time report_time(double visit_time);
// Throws Bad_visit_field unless the field holds an integer or a real.
Report_time report_time(const Field& visit_time);

// A report day written as "%Y-%m-%d".
using Report_day = std::array<char, 10>;
Report_day report_day_text(Day_number day);

// The day number of a text that is the report day text of that day, or no value.
std::optional<Day_number> parse_report_day(std::string_view text);

// `x` rounded to the hundredth nearest to its exact binary value, halves to the
// even hundredth; the result is the double nearest to that hundredth.
double round_to_hundredths(double x);

// The stay time in hours of a visit duration in microseconds, rounded to the
// hundredth. Throws Bad_visit_field unless the field holds an integer or a real.
double stay_time_hours(const Field& visit_duration);

// ---------------------------------------------------------------------------
// Figure descriptions

enum class Figure_style { empty, bar, activity_line, donut };

// One chart: an empty figure, or one trace in the bar, activity line or donut
// style. For a donut, `x` holds the slice labels and `y` the slice values. The
// bar and line charts carry the common layout with the two axis titles.
struct Figure {
  Figure_style style = Figure_style::empty;
  std::variant<std::vector<std::string>, std::vector<std::int64_t>> x;
  std::vector<std::int64_t> y;
  std::vector<double> marker_size;  // activity line only, one per point
  std::string_view x_title;
  std::string_view y_title;
};

// The marker sizes of an activity line: each value over the largest, times 30.
// The largest value must be above 0.
std::vector<double> marker_sizes(std::span<const std::int64_t> values);

// The figure as the JSON object that the page's charting component draws.
std::string figure_json(const Figure& figure);

// ---------------------------------------------------------------------------
// Reports
//
// The reports that read visit times or durations throw Bad_visit_field for a
// row whose field holds no number. Fields are grouped by kind and value: the
// integer 5 and the text "5" are two pages, or two search terms.

// Bar chart of the sites with the most visit rows; the count box says how many.
// A URL that is not text counts under the empty site key.
Figure plot_bar_website_count_rank(const Count_box_value& count_box, const Visit_list& visits);

// Activity line of the visits per report day, earliest day first. An empty
// visit list gives the layout and one empty trace.
Figure plot_scatter_website_count_rank(const Visit_list& visits);

// The distinct report days of the visits, as texts in ascending order.
std::vector<std::string> get_history_date_time(const Visit_list& visits);

// The dropdown options [{"label":day,"value":day},...] of the days.
std::string date_options_json(std::span<const std::string> days);

// Activity line of the visits per report hour of the chosen day, or the empty
// figure when no day is chosen or no visit falls on it.
Figure plot_scatter_website_diff_time(std::optional<std::string_view> date_time_value, const Visit_list& visits);

// One row of a page table: the rank from 1, the page's URL and title as the
// record holds them (their texts point into the record), and its measure (an
// integer visit count or a real number of hours).
struct Table_row {
  std::int64_t id = 0;
  Field url;
  Field title;
  Field count;
};

// The 100 pages with the most visit rows, pages grouped by id.
std::vector<Table_row> table_data_url_count_rank(const Visit_list& visits);

// The 100 pages with the longest total stay time in hours.
std::vector<Table_row> table_data_url_time_rank(const Visit_list& visits);

// The rows as [{"id":1,"url":...,"title":...,"count":...},...]; a null field
// is written as null.
std::string table_rows_json(std::span<const Table_row> rows);

// The keyword bar chart (the ten terms searched most) and the search engine
// donut (distinct terms per engine, by the URL of each term's first row; a URL
// that is not text counts for no engine). A term that is not text is labelled
// with its JSON form, such as "null" or "42".
std::pair<Figure, Figure> plot_bar_search_word_count_rank(const Search_list& searches);
