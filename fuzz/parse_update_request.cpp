// Any body either reads as an update request whose every index and size lies
// in range for the application's nine bindings, or is refused with Bad_request.
// A file part reaches its bindings as the data URL of its bytes.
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
    const web::Update_request request = web::parse_update_request(body, bindings);
    // Every value lies within the body, or is one of the data URLs made from it.
    const auto within = [](std::string_view part, std::string_view whole) {
      return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
    };
    for (const web::Value& value : request.values) {
      bool placed = within(value.bytes(), body);
      for (const std::string& url : request.data_urls) placed = placed || within(value.bytes(), url);
      check(placed);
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
