#include "web/update_protocol.h"

#include <gtest/gtest.h>

namespace {

using web::Binding;
using web::Outputs;

std::vector<Binding> two_bindings() {
  auto echo = [](std::span<const web::Value> in) -> web::Update_result { return Outputs{std::string(in[0].bytes())}; };
  return {{{{"a", "value"}}, {{"b", "value"}}, echo}, {{{"c", "value"}}, {{"b", "value"}, {"d", "data"}}, echo}};
}

// A body with `header` and the given part bytes, padded as the server pads it.
std::string body_of(std::string_view header, std::string_view parts) {
  std::string body = std::to_string(header.size()) + "\n" + std::string(header) + std::string(parts);
  body.reserve(body.size() + 64);
  return body;
}

TEST(UpdateRequest, ReadsRunsThatShareParts) {
  std::string body = body_of(
      R"({"runs":[{"binding":0,"inputs":[0]},{"binding":1,"inputs":[0,1]}],"parts":[{"form":"json","size":2},{"form":"text","size":5}]})",
      "10hello");
  web::Update_request request = web::parse_update_request(body, two_bindings());
  ASSERT_EQ(request.runs.size(), 2u);
  EXPECT_EQ(request.runs[1].binding, 1u);
  EXPECT_EQ(request.runs[1].inputs, (std::vector<std::size_t>{0, 1}));
  ASSERT_EQ(request.values.size(), 2u);
  EXPECT_EQ(request.values[0].bytes(), "10");
  EXPECT_EQ(request.values[0].form(), web::Value::Form::json);
  EXPECT_EQ(request.values[1].bytes(), "hello");
  EXPECT_EQ(request.values[1].form(), web::Value::Form::text);
}

TEST(UpdateRequest, RefusesMalformedRequests) {
  const std::string good_parts = R"("parts":[{"form":"json","size":2}])";
  struct Case {
    const char* what;
    std::string body;
  };
  const Case cases[] = {
      {"empty body", ""},
      {"no header length", "{}"},
      {"header length not a number", "x\n{}"},
      {"header longer than the body", "99\n{}"},
      {"header not JSON", body_of("not json", "")},
      {"header truncated", body_of(R"({"runs":[)", "")},
      {"trailing content after the header", body_of(R"({"runs":[],"parts":[]}})", "")},
      {"header not an object", body_of("[1]", "")},
      {"unknown member", body_of(R"({"runs":[],"parts":[],"x":1})", "")},
      {"duplicate member", body_of(R"({"runs":[],"runs":[]})", "")},
      {"unknown binding", body_of(R"({"runs":[{"binding":2,"inputs":[0]}],)" + good_parts + "}", "10")},
      {"negative binding", body_of(R"({"runs":[{"binding":-1,"inputs":[0]}],)" + good_parts + "}", "10")},
      {"binding beyond 64 bits", body_of(R"({"runs":[{"binding":123456789012345678901234,"inputs":[0]}],)" + good_parts + "}", "10")},
      {"too few inputs", body_of(R"({"runs":[{"binding":1,"inputs":[0]}],)" + good_parts + "}", "10")},
      {"too many inputs", body_of(R"({"runs":[{"binding":0,"inputs":[0,0]}],)" + good_parts + "}", "10")},
      {"input index past the parts", body_of(R"({"runs":[{"binding":0,"inputs":[1]}],)" + good_parts + "}", "10")},
      {"input of the wrong type", body_of(R"({"runs":[{"binding":0,"inputs":["0"]}],)" + good_parts + "}", "10")},
      {"unknown form", body_of(R"({"runs":[],"parts":[{"form":"xml","size":2}]})", "10")},
      {"parts longer than the body", body_of(R"({"runs":[],"parts":[{"form":"json","size":3}]})", "10")},
      {"body longer than the parts", body_of(R"({"runs":[],"parts":[{"form":"json","size":1}]})", "10")},
      {"deep nesting", body_of(std::string(5000, '[') + std::string(5000, ']'), "")},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(web::parse_update_request(c.body, two_bindings()), web::Bad_request) << c.what;
  }
}

TEST(UpdateAnswer, NumbersPartsAcrossRunsAndSizesThem) {
  std::vector<web::Run_result> runs;
  runs.push_back({web::Outcome::values, {"[1]", "\"ab\""}, {}});
  runs.push_back({web::Outcome::decline, {}, {}});
  runs.push_back({web::Outcome::error, {}, "secret reason"});
  runs.push_back({web::Outcome::values, {"null"}, {}});
  web::Update_answer answer = web::make_update_answer(std::move(runs));
  std::string header =
      R"({"runs":[{"outcome":"values","outputs":[0,1]},{"outcome":"decline"},{"outcome":"error"},{"outcome":"values","outputs":[2]}],"parts":[3,4,4]})";
  EXPECT_EQ(answer.head, std::to_string(header.size()) + "\n" + header);
  EXPECT_EQ(answer.parts, (std::vector<std::string>{"[1]", "\"ab\"", "null"}));
  EXPECT_EQ(answer.size(), answer.head.size() + 11);
}

TEST(Run, AnErrorFailsTheRunWithoutDetailsInTheAnswer) {
  Binding failing{{{"a", "value"}}, {}, [](std::span<const web::Value>) -> web::Update_result {
                    throw std::runtime_error("secret");
                  }};
  web::Run_result result = web::run(failing, {});
  EXPECT_EQ(result.outcome, web::Outcome::error);
  std::vector<web::Run_result> runs{result};
  EXPECT_EQ(web::make_update_answer(std::move(runs)).head.find("secret"), std::string::npos);

  Binding wrong_count{{{"a", "value"}}, {}, [](std::span<const web::Value>) -> web::Update_result {
                        return Outputs{"1", "2"};
                      }};
  EXPECT_EQ(web::run(wrong_count, {}).outcome, web::Outcome::error);
}

}  // namespace
