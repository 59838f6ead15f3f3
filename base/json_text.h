// Checks on JSON text as it arrives, before it is parsed.
#pragma once

#include <string_view>

namespace base {

// The blanks that JSON allows around a value: space, tab, line feed and
// carriage return.
inline constexpr std::string_view json_blanks = " \t\n\r";

// `json` without the blanks at either end; empty when it holds nothing else.
inline std::string_view trim_json_blanks(std::string_view json) {
  const std::size_t first = json.find_first_not_of(json_blanks);
  if (first == std::string_view::npos) return {};
  return json.substr(first, json.find_last_not_of(json_blanks) + 1 - first);
}

// Whether `json` is null once the blanks at either end are trimmed.
inline bool is_json_null(std::string_view json) { return trim_json_blanks(json) == "null"; }

}  // namespace base
