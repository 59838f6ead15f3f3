/*
 * Builds JSON values as text. Scalars go through base's number writer or the string escaper, and
 * arrays and objects join member texts that are already serialized, with commas and never
 * re-parsed.
 */
#include "web/json.h"

namespace web::json {

Json null() { return {"null"}; }

Json boolean(bool value) { return {value ? "true" : "false"}; }

Json number(std::int64_t value) {
  Json result;
  base::append_json_number(result.text, value);
  return result;
}

Json number(double value) {
  Json result;
  base::append_json_number(result.text, value);
  return result;
}

Json text(std::string_view value) {
  Json result;
  append_string(result.text, value);
  return result;
}

// Items are spliced in as given, so an empty vector gives "[]" and each item's text must already
// be valid JSON.
Json array(std::vector<Json> items) {
  Json result{"["};
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) result.text += ',';
    result.text += items[i].text;
  }
  result.text += ']';
  return result;
}

Json object(std::vector<std::pair<std::string, Json>> members) {
  Json result{"{"};
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) result.text += ',';
    // Keys are escaped here, while values are copied verbatim.
    append_string(result.text, members[i].first);
    result.text += ':';
    result.text += members[i].second.text;
  }
  result.text += '}';
  return result;
}

}  // namespace web::json
