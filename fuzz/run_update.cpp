// Whole update requests through the application's nine bindings, as the
// server runs them after reading the body: any body is refused with
// Bad_request, or every run ends in values, a decline or an error. Uploads
// write their saved copies under a scratch working folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <simdjson.h>

#include "app.h"
#include "web/cascade.h"
#include "web/update_protocol.h"

namespace fs = std::filesystem;

namespace {

const web::Application& application() {
  static const web::Application app = [] {
    std::freopen("/dev/null", "w", stdout);
    // A fixed folder, emptied at the start: libFuzzer may end the process
    // without running exit handlers.
    const fs::path folder = fs::temp_directory_path() / "fuzz_run_update";
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::current_path(folder);
    return build_application();
  }();
  return app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const web::Application& app = application();
  std::string body(reinterpret_cast<const char*>(data), size);
  body.reserve(size + simdjson::SIMDJSON_PADDING);
  try {
    const web::Update_request request = web::parse_update_request(simdjson::padded_string_view(body), app.bindings);
    const std::vector<web::Performed_run> runs = web::run_cascade(app.bindings, request);
    if (runs.size() < request.runs.size()) std::abort();
    web::make_update_answer(runs);
  } catch (const web::Bad_request&) {
  }
  fs::remove_all("data");
  return 0;
}
