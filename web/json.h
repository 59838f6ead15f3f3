// JSON text for the page: a value held as its serialized text and the helpers
// that build such values, written with base's JSON writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_writer.h"

namespace web::json {

// A JSON value kept as its text. Small values of the page tree and of answers
// are built with the functions below and spliced into larger documents as is.
struct Json {
  std::string text;
};

Json null();
Json boolean(bool value);
Json number(std::int64_t value);
// The shortest text that reads back as the same double; null for infinities and NaN.
Json number(double value);
Json text(std::string_view value);
Json array(std::vector<Json> items);
Json object(std::vector<std::pair<std::string, Json>> members);

// Appends `value` as a quoted, escaped JSON string (base::append_json_string).
// Texts must be valid UTF-8 already: callers check texts that come from outside.
inline void append_string(std::string& out, std::string_view value) { base::append_json_string(out, value); }

}  // namespace web::json
