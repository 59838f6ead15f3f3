/*
 * Reads and writes the length-prefixed octet stream of update requests and answers.
 * parse_update_request reads the decimal length line, then copies the JSON header and parses it
 * with simdjson's DOM parser. It checks parts first, then runs and page values against the part
 * count and the bindings, and finally slices the body into values that view it in place.
 * make_update_answer goes the other way: it moves each run's outputs into one flat list of parts
 * numbered in order, and writes a header that names those numbers and sizes.
 */
#include "web/update_protocol.h"

#include <simdjson.h>
#include <charconv>
#include <cstdint>

namespace web {
namespace {

// Headers are small: a page never sends more runs than it has bindings. They
// are parsed with simdjson's DOM parser, which checks the whole document (depth
// included) and rejects trailing content.
constexpr std::size_t max_header_size = 1 << 20;
// Parsing a header nested deeper than this fails, and the request is answered as not JSON.
constexpr std::size_t max_header_depth = 8;

std::size_t to_index(simdjson::dom::element value, std::size_t limit) {
  std::uint64_t index;
  // get_uint64 fails for negatives, fractions and strings, so each of those is a Bad_request, as
  // is any index at or past limit; a limit of 3 admits only 0, 1 and 2.
  if (value.get_uint64().get(index) || index >= limit) throw Bad_request("index out of range");
  return static_cast<std::size_t>(index);
}

struct Part_size {
  enum class Form { json, binary, file } form;
  std::size_t size;
  std::string_view name;  // the media type of a file part, the codec of a binary part
};

// A media type as a file's type gives it: a type and a subtype of RFC 2045
// token characters. Anything else, a comma above all, would change how the
// data URL splits.
bool is_media_type(std::string_view type) {
  const auto token = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  };
  const std::size_t slash = type.find('/');
  // Rejects a missing slash, an empty type ("/png") or subtype ("image/"), and anything over 255
  // bytes; a second slash fails the token check below, because only the first slash is skipped.
  if (type.size() > 255 || slash == 0 || slash == std::string_view::npos || slash + 1 == type.size()) return false;
  for (std::size_t i = 0; i < type.size(); ++i) {
    if (i != slash && !token(type[i])) return false;
  }
  return true;
}

std::vector<Part_size> read_parts(simdjson::dom::element value) {
  simdjson::dom::array array;
  if (value.get_array().get(array)) throw Bad_request("parts must be an array");
  std::vector<Part_size> parts;
  for (simdjson::dom::element item : array) {
    simdjson::dom::object part;
    std::string_view form;
    std::uint64_t size;
    // Each get returns an error code that is true on failure, so the chain stops at the first
    // missing or mistyped member.
    if (item.get_object().get(part) || part["form"].get_string().get(form) || part["size"].get_uint64().get(size)) {
      throw Bad_request("part needs a form and a size");
    }
    if (form == "json") {
      // Counting members rejects extra keys, so each part carries exactly the members of its form.
      if (part.size() != 2) throw Bad_request("part needs exactly a form and a size");
      parts.push_back({Part_size::Form::json, static_cast<std::size_t>(size)});
    } else if (form == "binary") {
      std::string_view codec;
      if (part.size() != 3 || part["codec"].get_string().get(codec)) {
        throw Bad_request("binary part needs exactly a form, a size and a codec");
      }
      if (!is_codec_name(codec)) throw Bad_request("binary part with a malformed codec name");
      // codec and type view strings held by the parser's document; parse_update_request copies
      // them into labels while its parser still lives.
      parts.push_back({Part_size::Form::binary, static_cast<std::size_t>(size), codec});
    } else if (form == "file") {
      std::string_view type;
      if (part.size() != 3 || part["type"].get_string().get(type)) {
        throw Bad_request("file part needs exactly a form, a size and a type");
      }
      if (!is_media_type(type)) throw Bad_request("file part with a malformed media type");
      parts.push_back({Part_size::Form::file, static_cast<std::size_t>(size), type});
    } else {
      throw Bad_request("unknown part form");
    }
  }
  return parts;
}

std::vector<Run_request> read_runs(simdjson::dom::element value, const std::vector<Binding>& bindings,
                                   std::size_t part_count) {
  simdjson::dom::array array;
  if (value.get_array().get(array)) throw Bad_request("runs must be an array");
  std::vector<Run_request> runs;
  for (simdjson::dom::element item : array) {
    simdjson::dom::object run;
    simdjson::dom::element binding, inputs;
    simdjson::dom::array input_array;
    if (item.get_object().get(run) || run.size() != 2 || run["binding"].get(binding) || run["inputs"].get(inputs) ||
        inputs.get_array().get(input_array)) {
      throw Bad_request("run needs exactly a binding and its inputs");
    }
    // to_index checks the binding against bindings.size() before bindings[request.binding] is read
    // below; inputs index parts and may repeat, so one part can feed several inputs or runs.
    Run_request request{to_index(binding, bindings.size()), {}};
    for (simdjson::dom::element input : input_array) request.inputs.push_back(to_index(input, part_count));
    if (request.inputs.size() != bindings[request.binding].inputs.size()) {
      throw Bad_request("wrong number of inputs");
    }
    runs.push_back(std::move(request));
  }
  return runs;
}

std::vector<Page_value> read_page_values(simdjson::dom::element value, std::size_t part_count) {
  simdjson::dom::array array;
  if (value.get_array().get(array)) throw Bad_request("values must be an array");
  std::vector<Page_value> values;
  for (simdjson::dom::element item : array) {
    simdjson::dom::object entry;
    std::string_view id, name;
    simdjson::dom::element part;
    if (item.get_object().get(entry) || entry.size() != 3 || entry["id"].get_string().get(id) ||
        entry["name"].get_string().get(name) || entry["part"].get(part)) {
      throw Bad_request("a value needs exactly an id, a name and a part");
    }
    values.push_back({{std::string(id), std::string(name)}, to_index(part, part_count)});
  }
  return values;
}

}  // namespace

Update_request parse_update_request(simdjson::padded_string_view body, const std::vector<Binding>& bindings) {
  // For example, "12\n" is followed by a 12-byte header and then the parts; the length line must
  // hold 1 to 8 characters before the newline.
  std::size_t newline = body.find('\n');
  std::size_t header_size = 0;
  if (newline == std::string_view::npos || newline == 0 || newline > 8) throw Bad_request("no header length");
  auto [end, error] = std::from_chars(body.data(), body.data() + newline, header_size);
  // from_chars stops at the first non-digit, so requiring end to reach the newline rejects "12a";
  // a leading sign or space fails outright.
  if (error != std::errc() || end != body.data() + newline) throw Bad_request("bad header length");
  // newline lies below body.size(), so the subtraction cannot wrap; it counts the bytes after the
  // newline.
  if (header_size > max_header_size || header_size > body.size() - newline - 1) throw Bad_request("header too long");

  // The header is copied into its own padded buffer: it is small, and the
  // parser must not read the parts that follow it.
  simdjson::padded_string header(body.substr(newline + 1, header_size));
  simdjson::dom::parser parser(max_header_size);
  // Sizes the parser for this header at max_header_depth; a header nested deeper then fails in
  // parse below.
  if (parser.allocate(header.size(), max_header_depth)) throw Bad_request("header too long");
  simdjson::dom::element root;
  simdjson::dom::object object;
  simdjson::dom::element runs_value, parts_value, page_values;
  if (parser.parse(header).get(root)) throw Bad_request("header is not JSON");
  if (root.get_object().get(object) || object["runs"].get(runs_value) || object["parts"].get(parts_value)) {
    throw Bad_request("header needs runs and parts");
  }
  // get returns an error code, so its negation means "values" is present; the member count then
  // rules out any key besides runs, parts and values.
  bool has_values = !object["values"].get(page_values);
  if (object.size() != (has_values ? 3u : 2u)) throw Bad_request("unexpected header member");
  // Parts are read first because runs and page values check their indices against parts.size().
  std::vector<Part_size> parts = read_parts(parts_value);
  std::vector<Run_request> runs = read_runs(runs_value, bindings, parts.size());

  Update_request request{std::move(runs), {}, {}};
  if (has_values) request.page_values = read_page_values(page_values, parts.size());
  // Parts follow the header back to back, in header order.
  std::size_t offset = newline + 1 + header_size;
  for (const Part_size& part : parts) {
    // Comparing against the remaining byte count, not offset + part.size, cannot overflow for a
    // huge declared size.
    if (part.size > body.size() - offset) throw Bad_request("parts longer than the body");
    // The capacity passed is what remains of the body's capacity from offset, so each value can
    // read on to the end of the body's padding.
    const simdjson::padded_string_view bytes(body.data() + offset, part.size, body.capacity() - offset);
    switch (part.form) {
      case Part_size::Form::json: request.values.emplace_back(Value::Form::json, bytes); break;
      case Part_size::Form::binary:
        // emplace_back returns the new string inside the deque, which never relocates it, so the
        // value's view stays valid for the request's life.
        request.values.emplace_back(Value::Form::binary, bytes, request.labels.emplace_back(part.name));
        break;
      case Part_size::Form::file:
        request.values.emplace_back(Value::Form::file, bytes, request.labels.emplace_back(part.name));
        break;
    }
    offset += part.size;
  }
  // Bytes left after the last part are refused, just as a body too short for its parts is refused
  // above.
  if (offset != body.size()) throw Bad_request("body longer than its parts");
  return request;
}

// head and the parts together make up the whole answer body, so this is its byte length.
std::size_t Update_answer::size() const {
  std::size_t total = head.size();
  for (const std::string& part : parts) total += part.size();
  return total;
}

// Part numbers run across all runs: a first run with two outputs gets [0,1] and a second with one
// gets [2]; declined and failed runs add no parts.
Update_answer make_update_answer(std::vector<Performed_run> runs) {
  Update_answer answer;
  std::vector<std::string> codecs;  // of each part; empty for JSON
  std::string header = "{\"runs\":[";
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i) header += ',';
    header += "{\"binding\":" + std::to_string(runs[i].binding) + ",";
    Run_result& result = runs[i].result;
    switch (result.outcome) {
      case Outcome::decline: header += "\"outcome\":\"decline\"}"; break;
      case Outcome::error: header += "\"outcome\":\"error\"}"; break;
      case Outcome::values:
        header += "\"outcome\":\"values\",\"outputs\":[";
        for (std::size_t j = 0; j < result.outputs.size(); ++j) {
          if (j) header += ',';
          header += std::to_string(answer.parts.size());
          codecs.push_back(std::move(result.outputs[j].codec));
          answer.parts.push_back(std::move(result.outputs[j].bytes));
        }
        header += "]}";
        break;
    }
  }
  header += "],\"parts\":[";
  for (std::size_t i = 0; i < answer.parts.size(); ++i) {
    if (i) header += ',';
    // codecs[i] pairs with parts[i] because the two were pushed together, and an empty codec
    // writes the part as JSON.
    header += codecs[i].empty() ? "{\"form\":\"json\"" : "{\"form\":\"binary\",\"codec\":\"" + codecs[i] + "\"";
    header += ",\"size\":" + std::to_string(answer.parts[i].size()) + "}";
  }
  header += "]}";
  // The length line counts the header's bytes, so a 40-byte header gives a head of "40\n" followed
  // by that header.
  answer.head = std::to_string(header.size()) + "\n" + header;
  return answer;
}

}  // namespace web
