// Small builders for the visit and search rows of the report tests. Texts are
// string literals, so the rows' views stay valid for the whole test.
#pragma once

#include <cstdint>
#include <string_view>

#include "app_plot.h"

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
