// Small builders for the visit and search rows of the report tests, and the
// reports over them as the server runs them: the rows written in the store
// record's binary form and read back in place.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "app_plot.h"

// The fields of a visit row that the reports read; the others are 0.
struct Visit_row {
  Field id;
  Field url;
  Field title;
  Field visit_time;
  Field visit_duration;
};

// The fields of a search row that the reports read; the others are null.
struct Search_row {
  Field term;
  Field url;
};

// The field with its text copied into the texts of `rows`.
inline Field kept_in(Rows& rows, const Field& field) {
  return field.kind == Kind::text ? Field::of_text(rows.texts->add(field.text())) : field;
}

// The record of the rows, read back from its binary form. Records stay for
// the whole test program, since table rows point into them.
inline const Store_record& record_of(const std::vector<Visit_row>& visits, const std::vector<Search_row>& searches) {
  static std::deque<std::string> bytes;
  static std::deque<Store_record> records;
  Rows visit_rows{.columns = 9}, search_rows{.columns = 4};
  for (const Visit_row& row : visits) {
    for (const Field& field : {row.id, row.url, row.title, Field::of_integer(0), Field::of_integer(0), row.visit_time,
                               Field::of_integer(0), Field::of_integer(0), row.visit_duration}) {
      visit_rows.cells.push_back(kept_in(visit_rows, field));
    }
  }
  for (const Search_row& row : searches) {
    for (const Field& field : {Field{}, row.term, row.url, Field{}}) {
      search_rows.cells.push_back(kept_in(search_rows, field));
    }
  }
  return records.emplace_back(read_store_binary(bytes.emplace_back(write_store_binary(visit_rows, search_rows))));
}

inline const Visit_list& listed(const std::vector<Visit_row>& visits) { return record_of(visits, {}).history_data; }
inline const Search_list& listed(const std::vector<Search_row>& searches) {
  return *record_of({}, searches).search_word;
}

inline Figure plot_bar_website_count_rank(const Count_box_value& box, const std::vector<Visit_row>& visits) {
  return plot_bar_website_count_rank(box, listed(visits));
}
inline Figure plot_scatter_website_count_rank(const std::vector<Visit_row>& visits) {
  return plot_scatter_website_count_rank(listed(visits));
}
inline std::vector<std::string> get_history_date_time(const std::vector<Visit_row>& visits) {
  return get_history_date_time(listed(visits));
}
inline Figure plot_scatter_website_diff_time(std::optional<std::string_view> day,
                                             const std::vector<Visit_row>& visits) {
  return plot_scatter_website_diff_time(day, listed(visits));
}
inline std::vector<Table_row> table_data_url_count_rank(const std::vector<Visit_row>& visits) {
  return table_data_url_count_rank(listed(visits));
}
inline std::vector<Table_row> table_data_url_time_rank(const std::vector<Visit_row>& visits) {
  return table_data_url_time_rank(listed(visits));
}
inline std::pair<Figure, Figure> plot_bar_search_word_count_rank(const std::vector<Search_row>& searches) {
  return plot_bar_search_word_count_rank(listed(searches));
}

inline const std::vector<Visit_row> no_visits;
inline const std::vector<Search_row> no_searches;

inline Field integer_field(std::int64_t value) { return Field::of_integer(value); }
inline Field real_field(double value) { return Field::of_real(value); }
inline Field text_field(std::string_view text) { return Field::of_text(text); }
inline Field null_field() { return {}; }

// A visit time in microseconds since 1601-01-01 of a Unix time in seconds.
constexpr std::int64_t chrome_time(std::int64_t unix_seconds) { return (unix_seconds + 11644473600) * 1000000; }

// 2019-08-09 16:00:00 UTC, the start of the report day 2019-08-10.
constexpr std::int64_t unix_2019_08_10 = 1565366400;

inline Visit_row visit(Field id, std::string_view url, std::int64_t visit_time, std::int64_t duration_us = 0,
                       std::string_view title = "title") {
  return {id, text_field(url), text_field(title), integer_field(visit_time), integer_field(duration_us)};
}

inline Visit_row visit(std::int64_t id, std::string_view url, std::int64_t visit_time = chrome_time(unix_2019_08_10),
                       std::int64_t duration_us = 0) {
  return visit(integer_field(id), url, visit_time, duration_us);
}

inline Search_row search(std::string_view term, std::string_view url) { return {text_field(term), text_field(url)}; }
