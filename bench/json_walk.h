// A bare walk of a store record's JSON text with simdjson on demand: every
// field of every row once, integers summed, strings unescaped. The fastest
// that any reader of the JSON form could go.
#pragma once

#include <cstdint>
#include <string_view>

#include <simdjson.h>

namespace bench {

namespace ondemand = simdjson::ondemand;

struct Walk {
  std::int64_t integers = 0;
  double reals = 0;
  std::size_t string_bytes = 0;
  std::size_t nulls = 0;
};

template <typename T>
T checked(simdjson::simdjson_result<T>&& result) {
  T value;
  if (auto error = std::move(result).get(value)) throw simdjson::simdjson_error(error);
  return value;
}

inline void walk_field(ondemand::value value, Walk& totals) {
  switch (checked(value.type())) {
    case ondemand::json_type::number: {
      std::int64_t integer;
      if (value.get_int64().get(integer)) {
        totals.reals += checked(value.get_double());
      } else {
        totals.integers += integer;
      }
      break;
    }
    case ondemand::json_type::string: totals.string_bytes += checked(value.get_string()).size(); break;
    case ondemand::json_type::null: totals.nulls += checked(value.is_null()); break;
    default: throw simdjson::simdjson_error(simdjson::INCORRECT_TYPE);
  }
}

// The record is an object of lists of rows; a member that is no list (the
// error marker) is walked as a single field.
inline void walk_record(ondemand::document& record, Walk& totals) {
  for (auto member : checked(record.get_object())) {
    ondemand::value list = checked(std::move(member).value());
    if (checked(list.type()) != ondemand::json_type::array) {
      walk_field(list, totals);
      continue;
    }
    for (auto row : checked(list.get_array())) {
      for (auto field : checked(checked(std::move(row)).get_array())) walk_field(checked(std::move(field)), totals);
    }
  }
}

// Walks `json`, which must have 64 readable bytes past its end, with `parser`;
// returns a sum of everything read, so that the walk cannot be left out.
inline std::int64_t walk_json_record(ondemand::parser& parser, std::string_view json) {
  const simdjson::padded_string_view input(json.data(), json.size(), json.size() + simdjson::SIMDJSON_PADDING);
  ondemand::document document = checked(parser.iterate(input));
  Walk totals;
  walk_record(document, totals);
  return totals.integers + static_cast<std::int64_t>(totals.reals) + static_cast<std::int64_t>(totals.string_bytes) +
         static_cast<std::int64_t>(totals.nulls);
}

}  // namespace bench
