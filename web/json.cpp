#include "web/json.h"

#include <charconv>

namespace web::json {

Json null() { return {"null"}; }

Json boolean(bool value) { return {value ? "true" : "false"}; }

Json number(std::int64_t value) { return {std::to_string(value)}; }

Json number(double value) {
  Json result;
  String_sink sink(result.text);
  Writer writer(sink);
  writer.Double(value);
  return result;
}

Json text(std::string_view value) {
  Json result;
  append_string(result.text, value);
  return result;
}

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
    append_string(result.text, members[i].first);
    result.text += ':';
    result.text += members[i].second.text;
  }
  result.text += '}';
  return result;
}

void append_string(std::string& out, std::string_view value) {
  String_sink sink(out);
  Writer writer(sink);
  writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

}  // namespace web::json
