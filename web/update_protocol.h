// The wire form of update requests and their answers.
//
// Both travel as one octet stream: the byte length of a JSON header in decimal,
// a newline, the header, then the parts that the header sizes, back to back.
// Large values (a large JSON or binary value, a file) are parts, so neither side
// ever escapes, re-encodes or parses them to move them along.
//
// Request header: {"runs":[{"binding":B,"inputs":[P,...]},...],
//                  "parts":[{"form":"json","size":N}
//                           | {"form":"binary","size":N,"codec":CODEC}
//                           | {"form":"file","size":N,"type":MEDIA_TYPE},...],
//                  "values":[{"id":I,"name":N,"part":P},...]}
//   B indexes the application's bindings, P the parts; runs may share parts, so
//   a value that several runs need travels once. A "file" part is the bytes of
//   a file that the page holds as its data URL: the file travels as it is, a
//   quarter smaller than its base64 and with nothing to encode in the page,
//   and bindings receive it as a file value: these bytes and MEDIA_TYPE. A
//   "binary" part is the bytes of a binary output sent back as the page got
//   them. "values" is optional: the
//   page's current values of properties that bindings fed by the runs' outputs
//   read, so that the server can run those bindings in the same request.
// Answer header:  {"runs":[{"binding":B,"outcome":"values","outputs":[P,...]}
//                          | {"binding":B,"outcome":"decline"}
//                          | {"binding":B,"outcome":"error"},...],
//                  "parts":[{"form":"json","size":N}
//                           | {"form":"binary","size":N,"codec":CODEC},...]}
//   the requested runs first, in request order, then the runs that followed
//   from them, in the order they ran (by the scheduling rule stated in
//   web/cascade.h); an error carries no details.
#pragma once

#include <cstddef>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "web/binding.h"

namespace web {

struct Bad_request : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Run_request {
  std::size_t binding;
  std::vector<std::size_t> inputs;  // indices into Update_request::values
};

// A property's current value in the page, as one of the request's values.
struct Page_value {
  Property property;
  std::size_t value;
};

struct Update_request {
  std::vector<Run_request> runs;
  std::vector<Value> values;
  std::vector<Page_value> page_values;
  // The codec names of binary parts and the media types of file parts, which
  // their values view. A deque never moves what it holds.
  std::deque<std::string> labels;
};

// Parses a request body; the values point into it, each with the rest of the
// body and its padding readable behind it. Checks every index and count
// against `bindings` and throws Bad_request for anything malformed.
Update_request parse_update_request(simdjson::padded_string_view body, const std::vector<Binding>& bindings);

// The answer to `runs`, as a header and the output parts it sizes.
struct Update_answer {
  std::string head;                // length line and header
  std::vector<std::string> parts;  // in the order of the header's parts
  std::size_t size() const;
};
struct Performed_run {
  std::size_t binding;
  Run_result result;
};
Update_answer make_update_answer(std::vector<Performed_run> runs);

}  // namespace web
