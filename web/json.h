// JSON text for the page: a value held as its serialized text, the helpers that
// build such values, and a streaming writer over a std::string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/writer.h>

namespace web::json {

// Output stream for rapidjson::Writer that appends to a std::string the caller
// owns, so large documents are written in place without a second copy.
class String_sink {
 public:
  using Ch = char;
  explicit String_sink(std::string& out) : out_(out) {}
  void Put(char c) { out_.push_back(c); }
  void Flush() {}
  std::string& target() { return out_; }

 private:
  std::string& out_;
};

// Writer that emits compact JSON. Texts must be valid UTF-8 already: callers
// validate where text comes from outside.
using Writer = rapidjson::Writer<String_sink>;

// A JSON value kept as its text. Small values of the page tree and of answers
// are built with the functions below and spliced into larger documents as is.
struct Json {
  std::string text;
};

Json null();
Json boolean(bool value);
Json number(std::int64_t value);
Json number(double value);
Json text(std::string_view value);
Json array(std::vector<Json> items);
Json object(std::vector<std::pair<std::string, Json>> members);

// Appends `value` as a quoted, escaped JSON string.
void append_string(std::string& out, std::string_view value);

}  // namespace web::json
