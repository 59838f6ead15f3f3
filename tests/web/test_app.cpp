// A small page of its own for testing the framework's binding model in a real
// browser: chains, declines, two outputs, errors, raw values and the order of
// answers. Usage: web_test_app PORT (0 picks a free one; the address is printed).
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <simdjson.h>

#include "web/application.h"

namespace json = web::json;
using web::Element;
using web::Outputs;
using web::Update_result;
using web::Value;

namespace {

// The text a JSON string input holds; other values give "".
std::string text_of(const Value& value) {
  simdjson::dom::parser parser;
  std::string_view text;
  if (parser.parse(value.bytes()).get_string().get(text)) return "";
  return std::string(text);
}

// Bytes that are no text, which the page keeps and sends back as they are.
constexpr web::Codec<std::string> test_bytes{"test-bytes-1",
                                             [](const Value& value) { return std::string(value.bytes()); }};

Element text_input(std::string id, json::Json value) {
  return {
      .kind = "input", .id = std::move(id), .properties = {{"type", json::text("text")}, {"value", std::move(value)}}};
}

}  // namespace

int main(int argc, char** argv) {
  web::Application app = web::create_application(TEST_APP_ROOT);
  app.title = "framework test";
  web::serve_framework_styles(app);
  web::serve_framework_scripts(app);
  app.layout = {.kind = "div",
                .children = {text_input("source", json::text("a")),
                             text_input("upper", json::text("")),
                             text_input("chained", json::text("")),
                             text_input("first", json::text("")),
                             text_input("second", json::text("")),
                             text_input("slow", json::text("")),
                             text_input("slow_out", json::text("")),
                             text_input("loaded", json::text("")),
                             text_input("load_out", json::text("")),
                             text_input("echo", json::text("")),
                             {.kind = "store", .id = "store"},
                             {.kind = "div", .id = "plain"}}};

  // source -> upper: declines on "decline", fails on "boom".
  web::register_binding(app, {{"upper", "value"}}, {{"source", "value"}},
                        [](std::span<const Value> in) -> Update_result {
                          std::string text = text_of(in[0]);
                          if (text == "decline") return web::Decline{};
                          if (text == "boom") throw std::runtime_error("secret reason");
                          for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                          return Outputs{json::text(text)};
                        });
  // upper -> chained: runs only when upper was written.
  web::register_binding(
      app, {{"chained", "value"}}, {{"upper", "value"}},
      [](std::span<const Value> in) -> Update_result { return Outputs{json::text(text_of(in[0]) + "+chain")}; });
  // source -> first, second: two outputs from one run.
  web::register_binding(app, {{"first", "value"}, {"second", "value"}}, {{"source", "value"}},
                        [](std::span<const Value> in) -> Update_result {
                          std::string text = text_of(in[0]);
                          return Outputs{json::text("1:" + text), json::text("2:" + text)};
                        });
  // slow -> slow_out: "MILLISECONDS:TEXT" answers TEXT after that delay, so a
  // test can make an older run answer after a newer one.
  web::register_binding(app, {{"slow_out", "value"}}, {{"slow", "value"}},
                        [](std::span<const Value> in) -> Update_result {
                          std::string text = text_of(in[0]);
                          std::size_t colon = text.find(':');
                          if (colon == std::string::npos) return web::Decline{};
                          std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(text.substr(0, colon))));
                          return Outputs{json::text(text.substr(colon + 1))};
                        });
  // loaded -> load_out: shows that every binding runs once at page load.
  web::register_binding(app, {{"load_out", "value"}}, {{"loaded", "value"}},
                        [](std::span<const Value> in) -> Update_result {
                          return Outputs{json::text("ran with [" + std::string(in[0].bytes()) + "]")};
                        });
  // source -> store.data: a raw value with an integer beyond 2^53 that the page
  // must keep as bytes, or binary bytes that are no text; store -> echo sends
  // those bytes back as text (binary ones in hexadecimal, after their codec).
  web::register_binding(app, {{"store", "data"}}, {{"source", "value"}},
                        [](std::span<const Value> in) -> Update_result {
                          if (text_of(in[0]) == "binary") {
                            Outputs outputs;
                            outputs.emplace_back(std::string("\xff\x00\x01\xc3", 4), test_bytes);
                            return outputs;
                          }
                          if (text_of(in[0]) != "store") return web::Decline{};
                          return Outputs{R"({"big":13209841800000001,"text":"\u00e9"})"};
                        });
  web::register_binding(app, {{"echo", "value"}}, {{"store", "data"}}, [](std::span<const Value> in) -> Update_result {
    if (in[0].is_null()) return web::Decline{};
    if (in[0].form() == Value::Form::binary) {
      std::string hex = std::string(in[0].codec()) + ":";
      for (unsigned char c : in[0].bytes()) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
      return Outputs{json::text(hex)};
    }
    return Outputs{json::text(in[0].bytes())};
  });

  int port = argc > 1 ? std::atoi(argv[1]) : 0;
  try {
    web::run_server(app, "127.0.0.1", port, true);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "web_test_app: %s\n", error.what());
    return 1;
  }
}
