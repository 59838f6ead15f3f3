// Any body either reads as an update request whose every index and size lies
// in range for the application's nine bindings, or is refused with Bad_request.
// A file part reaches its bindings as its bytes, and its data URL is a base64
// text of the length those bytes make.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "app.h"
#include "web/update_protocol.h"

namespace {

const web::Application& application() {
  static const web::Application app = build_application();
  return app;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<web::Binding>& bindings = application().bindings;
  std::string body(reinterpret_cast<const char*>(data), size);
  body.reserve(size + simdjson::SIMDJSON_PADDING);
  try {
    const web::Update_request request = web::parse_update_request(simdjson::padded_string_view(body), bindings);
    // Every value lies within the body.
    const std::string_view whole = body;
    for (const web::Value& value : request.values) {
      check(value.bytes().data() >= whole.data() &&
            value.bytes().data() + value.bytes().size() <= whole.data() + whole.size());
      if (value.form() != web::Value::Form::file) continue;
      const std::string head = "data:" + std::string(value.media_type()) + ";base64,";
      const std::string url = value.data_url();
      check(url.starts_with(head) && url.size() == head.size() + (value.bytes().size() + 2) / 3 * 4);
    }
    for (const web::Run_request& run : request.runs) {
      check(run.binding < bindings.size());
      check(run.inputs.size() == bindings[run.binding].inputs.size());
      for (std::size_t input : run.inputs) check(input < request.values.size());
    }
    for (const web::Page_value& value : request.page_values) check(value.value < request.values.size());
  } catch (const web::Bad_request&) {
  }
  return 0;
}
