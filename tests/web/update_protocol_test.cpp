/*
 * Tests the update protocol in both directions and the server's cascade. A request body is a
 * decimal header length, a newline, a JSON header, then the raw bytes of every part back to back.
 * parse_update_request checks that body against the bindings and gives Values that view the parts
 * in place. make_update_answer frames results the same way. run wraps one binding's update, and
 * run_cascade goes on from the requested runs to the bindings that their outputs make pending.
 */
#include "web/update_protocol.h"
#include "web/cascade.h"

#include <gtest/gtest.h>

#include "tests/base64_vectors.h"

namespace {

using web::Binding;
using web::Outputs;

// Binding 0 writes a.value from its one input, b.value. Binding 1 writes c.value from two inputs,
// b.value and d.data. Both echo their first input's bytes. The rejection cases rely on these input
// counts and on there being exactly two bindings.
std::vector<Binding> two_bindings() {
  auto echo = [](std::span<const web::Value> in) -> web::Update_result { return Outputs{std::string(in[0].bytes())}; };
  return {{{{"a", "value"}}, {{"b", "value"}}, echo}, {{{"c", "value"}}, {{"b", "value"}, {"d", "data"}}, echo}};
}

// A body with `header` and the given part bytes, padded as the server pads it.
std::string body_of(std::string_view header, std::string_view parts) {
  // Framing: "<header length>\n<header><parts>". The parser uses the length to tell where the
  // header ends and the parts begin.
  std::string body = std::to_string(header.size()) + "\n" + std::string(header) + std::string(parts);
  // The view is built over the string's capacity, so reserving here gives every part view at least
  // simdjson's padding behind the body's end.
  body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
  return body;
}

// The three parts are "10", "hello" and "\0\1\2", sized 2, 5 and 3, which make up the 10 part
// bytes. The third run names part 2 twice, so one value may feed several inputs.
TEST(UpdateRequest, ReadsRunsThatShareParts) {
  std::string body =
      body_of(R"({"runs":[{"binding":0,"inputs":[0]},{"binding":1,"inputs":[0,1]},{"binding":1,"inputs":[2,2]}],)"
              R"("parts":[{"form":"json","size":2},{"form":"file","size":5,"type":"a/b"},)"
              R"({"form":"binary","size":3,"codec":"x.y-1"}]})",
              std::string_view("10hello\0\1\2", 10));
  // The bindings are passed so that each run's binding index and input count can be checked while
  // parsing.
  web::Update_request request = web::parse_update_request(simdjson::padded_string_view(body), two_bindings());
  ASSERT_EQ(request.runs.size(), 3u);
  EXPECT_EQ(request.runs[1].binding, 1u);
  EXPECT_EQ(request.runs[1].inputs, (std::vector<std::size_t>{0, 1}));
  ASSERT_EQ(request.values.size(), 3u);
  EXPECT_EQ(request.values[0].bytes(), "10");
  EXPECT_EQ(request.values[0].form(), web::Value::Form::json);
  EXPECT_EQ(request.values[1].bytes(), "hello");
  EXPECT_EQ(request.values[1].form(), web::Value::Form::file);
  EXPECT_EQ(request.values[1].media_type(), "a/b");
  // codec() is empty for any form other than binary, even when the part carries a type.
  EXPECT_EQ(request.values[1].codec(), "");
  EXPECT_EQ(request.values[2].bytes(), std::string_view("\0\1\2", 3));
  EXPECT_EQ(request.values[2].form(), web::Value::Form::binary);
  EXPECT_EQ(request.values[2].codec(), "x.y-1");
  // Each view reaches into the body's reserved tail, so even the first part, followed by others,
  // keeps the padding that simdjson parsers read past the end.
  for (const web::Value& value : request.values) EXPECT_GE(value.bytes().padding(), simdjson::SIMDJSON_PADDING);
}

// A file travels as its bytes; bindings receive those bytes, and its data URL
// when they ask.
TEST(UpdateRequest, HandsAFileToBindingsAsItsBytesAndDataUrl) {
  // Each vector pairs raw bytes with their expected base64 payload. The header's size is taken
  // from the bytes, so every length's remainder modulo 3 gets exercised.
  for (const auto& [bytes, payload] : test::base64_vectors) {
    std::string body = body_of(R"({"runs":[{"binding":0,"inputs":[0]}],"parts":[{"form":"file","size":)" +
                                   std::to_string(bytes.size()) + R"(,"type":"image/svg+xml"}]})",
                               bytes);
    const web::Update_request request = web::parse_update_request(simdjson::padded_string_view(body), two_bindings());
    ASSERT_EQ(request.values.size(), 1u);
    EXPECT_EQ(request.values[0].form(), web::Value::Form::file);
    EXPECT_EQ(request.values[0].bytes(), bytes);
    EXPECT_EQ(request.values[0].media_type(), "image/svg+xml");
    // The byte count names the failing vector, because the payload alone may not show which one it
    // is.
    EXPECT_EQ(request.values[0].data_url(), "data:image/svg+xml;base64," + std::string(payload))
        << bytes.size() << " bytes";
  }
}

// A file longer than the encoder's chunks, with a length that leaves a remainder,
// against a plain bit by bit encoding: an oracle of its own on purpose, not
// the codec under test.
TEST(UpdateRequest, EncodesAFileAcrossChunks) {
  // 100003 = 3 × 33334 + 1, so the last group holds a single byte and the encoding ends in "==".
  std::string bytes(100'003, '\0');
  std::uint32_t state = 12345;
  // A linear congruential step. Each byte is the new state shifted right by 16, truncated to 8
  // bits, which gives a repeatable spread of values.
  for (char& byte : bytes) byte = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string expected;
  std::uint32_t bits = 0;
  int held = 0;
  for (unsigned char byte : bytes) {
    // Only the low `held` bits matter. Bits shifted past 32 are lost harmlessly, because `held`
    // never exceeds 13 here.
    bits = bits << 8 | byte;
    for (held += 8; held >= 6; held -= 6) expected += alphabet[(bits >> (held - 6)) & 63];
  }
  // The leftover bits are zero-filled on the right up to 6. 800024 bits leave 2 bits, which gives
  // one final character and 133338 characters in all. Since 133338 mod 4 = 2, two '=' follow.
  if (held > 0) expected += alphabet[(bits << (6 - held)) & 63];
  while (expected.size() % 4) expected += '=';

  // No runs, so only parsing and the data URL are exercised.
  std::string body = body_of(R"({"runs":[],"parts":[{"form":"file","size":100003,"type":"a/b"}]})", bytes);
  const web::Update_request request = web::parse_update_request(simdjson::padded_string_view(body), two_bindings());
  ASSERT_EQ(request.values.size(), 1u);
  // EXPECT_TRUE keeps a failure from printing both strings of over 133 000 characters.
  EXPECT_TRUE(request.values[0].data_url() == "data:a/b;base64," + expected);
}

TEST(UpdateRequest, RefusesMalformedRequests) {
  // One JSON part of 2 bytes, matched by the "10" that follows the header in the cases below.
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
      {"unknown member beside values", body_of(R"({"runs":[],"parts":[],"values":[],"x":1})", "")},
      {"page value without a part", body_of(R"({"runs":[],"parts":[],"values":[{"id":"a","name":"b"}]})", "")},
      {"page value past the parts", body_of(R"({"runs":[],"parts":[],"values":[{"id":"a","name":"b","part":0}]})", "")},
      {"duplicate member", body_of(R"({"runs":[],"runs":[]})", "")},
      {"unknown binding", body_of(R"({"runs":[{"binding":2,"inputs":[0]}],)" + good_parts + "}", "10")},
      {"negative binding", body_of(R"({"runs":[{"binding":-1,"inputs":[0]}],)" + good_parts + "}", "10")},
      {"binding beyond 64 bits",
       body_of(R"({"runs":[{"binding":123456789012345678901234,"inputs":[0]}],)" + good_parts + "}", "10")},
      {"too few inputs", body_of(R"({"runs":[{"binding":1,"inputs":[0]}],)" + good_parts + "}", "10")},
      {"too many inputs", body_of(R"({"runs":[{"binding":0,"inputs":[0,0]}],)" + good_parts + "}", "10")},
      {"input index past the parts", body_of(R"({"runs":[{"binding":0,"inputs":[1]}],)" + good_parts + "}", "10")},
      {"input of the wrong type", body_of(R"({"runs":[{"binding":0,"inputs":["0"]}],)" + good_parts + "}", "10")},
      {"unknown form", body_of(R"({"runs":[],"parts":[{"form":"xml","size":2}]})", "10")},
      {"binary part without a codec", body_of(R"({"runs":[],"parts":[{"form":"binary","size":2}]})", "10")},
      {"binary part with an empty codec",
       body_of(R"({"runs":[],"parts":[{"form":"binary","size":2,"codec":""}]})", "10")},
      {"binary part with a codec of other characters",
       body_of(R"({"runs":[],"parts":[{"form":"binary","size":2,"codec":"a\"b"}]})", "10")},
      {"binary part with a type",
       body_of(R"({"runs":[],"parts":[{"form":"binary","size":2,"codec":"a","type":"a/b"}]})", "10")},
      {"parts longer than the body", body_of(R"({"runs":[],"parts":[{"form":"json","size":3}]})", "10")},
      {"body longer than the parts", body_of(R"({"runs":[],"parts":[{"form":"json","size":1}]})", "10")},
      {"deep nesting", body_of(std::string(5000, '[') + std::string(5000, ']'), "")},
  };
  // Some case bodies are plain strings without reserved capacity, so each is copied and padded
  // before parsing.
  for (const Case& c : cases) {
    std::string body = c.body;
    body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
    // Every malformed body must raise Bad_request, not another exception. The streamed description
    // names the case that did not.
    EXPECT_THROW(web::parse_update_request(simdjson::padded_string_view(body), two_bindings()), web::Bad_request)
        << c.what;
  }
}

// Outputs get part numbers across all runs in order: 0 and 1 for the first run, none for the
// declining and failing runs, then 2. The parts sum to 3 + 4 + 2 = 9 bytes.
TEST(UpdateAnswer, NumbersPartsAcrossRunsAndSizesThem) {
  std::vector<web::Performed_run> runs;
  runs.push_back({1, {web::Outcome::values, {"[1]", "\"ab\""}, {}}});
  runs.push_back({0, {web::Outcome::decline, {}, {}}});
  runs.push_back({0, {web::Outcome::error, {}, "secret reason"}});
  // decode is never called when answering, so a null function suffices.
  constexpr web::Codec<int> codec{"codec-1", nullptr};
  runs.push_back({2, {web::Outcome::values, {web::Output("\1\2", codec)}, {}}});
  web::Update_answer answer = web::make_update_answer(std::move(runs));
  std::string header =
      R"({"runs":[{"binding":1,"outcome":"values","outputs":[0,1]},{"binding":0,"outcome":"decline"},)"
      R"({"binding":0,"outcome":"error"},{"binding":2,"outcome":"values","outputs":[2]}],)"
      R"("parts":[{"form":"json","size":3},{"form":"json","size":4},{"form":"binary","codec":"codec-1","size":2}]})";
  // The answer uses the request's framing, and a failed run's reason stays out of the header.
  EXPECT_EQ(answer.head, std::to_string(header.size()) + "\n" + header);
  EXPECT_EQ(answer.parts, (std::vector<std::string>{"[1]", "\"ab\"", "\1\2"}));
  EXPECT_EQ(answer.size(), answer.head.size() + 9);
}

TEST(Run, AnErrorFailsTheRunWithoutDetailsInTheAnswer) {
  Binding failing{{{"a", "value"}}, {}, [](std::span<const web::Value>) -> web::Update_result {
                    throw std::runtime_error("secret");
                  }};
  // run passes inputs straight to the update without checking their count, and this update ignores
  // them.
  web::Run_result result = web::run(failing, {});
  EXPECT_EQ(result.outcome, web::Outcome::error);
  std::vector<web::Performed_run> runs{{0, result}};
  EXPECT_EQ(web::make_update_answer(std::move(runs)).head.find("secret"), std::string::npos);

  // One output is declared but two are returned, which run reports as an error.
  Binding wrong_count{{{"a", "value"}}, {}, [](std::span<const web::Value>) -> web::Update_result {
                        return Outputs{"1", "2"};
                      }};
  EXPECT_EQ(web::run(wrong_count, {}).outcome, web::Outcome::error);

  // A codec name goes into the answer's header as it is.
  for (const char* codec : {"a\"b", "", "a b", "x/y"}) {
    // A quote, a space and a slash all fall outside the codec alphabet. An empty codec name marks
    // a JSON output and skips the check, so only "" yields values.
    Binding bad_codec{{{"a", "value"}}, {}, [codec](std::span<const web::Value>) -> web::Update_result {
                        web::Outputs outputs;
                        outputs.emplace_back("bytes", web::Codec<int>{codec, nullptr});
                        return outputs;
                      }};
    EXPECT_EQ(web::run(bad_codec, {}).outcome,
              std::string_view(codec).empty() ? web::Outcome::values : web::Outcome::error)
        << codec;
  }
}

}  // namespace

namespace {

// A chain a -> b -> c and a binding that reads both b and a page value.
std::vector<Binding> chain() {
  // Strips the closing quote of a JSON string and appends the suffix and a new quote, so "x" with
  // "1" becomes "x1". The text "stop" declines.
  auto append = [](std::string suffix) {
    return [suffix](std::span<const web::Value> in) -> web::Update_result {
      std::string text(in[0].bytes());
      if (text == "\"stop\"") return web::Decline{};
      return Outputs{text.substr(0, text.size() - 1) + suffix + "\""};
    };
  };
  // Joins the raw bytes of both inputs with '+', with no JSON quoting.
  auto join = [](std::span<const web::Value> in) -> web::Update_result {
    return Outputs{std::string(in[0].bytes()) + "+" + std::string(in[1].bytes())};
  };
  // b is written from a, c from b, and d from b plus page.value. Binding 2 therefore needs a value
  // that no binding writes.
  return {{{{"b", "value"}}, {{"a", "value"}}, append("1")},
          {{{"c", "value"}}, {{"b", "value"}}, append("2")},
          {{{"d", "value"}}, {{"b", "value"}, {"page", "value"}}, join}};
}

// A line is "binding:" followed by "decline" or by the outputs' bytes. A failed run shows only its
// binding number.
std::vector<std::string> trace(const std::vector<web::Performed_run>& runs) {
  std::vector<std::string> out;
  for (const auto& run : runs) {
    std::string line = std::to_string(run.binding) + ":";
    if (run.result.outcome == web::Outcome::decline) line += "decline";
    for (const auto& output : run.result.outputs) line += output.bytes;
    out.push_back(line);
  }
  return out;
}

// Binding 0 turns "x" into "x1" in b, which makes bindings 1 and 2 pending. With page.value = 7
// known, both run as one wave in binding order.
TEST(Cascade, RunsWhatTheOutputsFeedWhenEveryInputIsKnown) {
  std::string body =
      body_of(R"({"runs":[{"binding":0,"inputs":[0]}],"parts":[{"form":"json","size":3},{"form":"json","size":1}],)"
              R"("values":[{"id":"page","name":"value","part":1}]})",
              R"("x"7)");
  web::Update_request request = web::parse_update_request(simdjson::padded_string_view(body), chain());
  EXPECT_EQ(trace(web::run_cascade(chain(), request)),
            (std::vector<std::string>{"0:\"x1\"", "1:\"x12\"", "2:\"x1\"+7"}));
}

// A binary output reaches the bindings it feeds in its form, with its codec.
TEST(Cascade, HandsOnBinaryOutputsAsTheyAre) {
  // Binding 0 writes two raw bytes under codec "c-1". Binding 1 answers whether it received them
  // unchanged, as a binary value with that codec.
  const std::vector<Binding> bindings = {
      {{{"b", "value"}},
       {{"a", "value"}},
       [](std::span<const web::Value>) -> web::Update_result {
         web::Outputs outputs;
         outputs.emplace_back(std::string("\0\1", 2), web::Codec<int>{"c-1", nullptr});
         return outputs;
       }},
      {{{"c", "value"}}, {{"b", "value"}}, [](std::span<const web::Value> in) -> web::Update_result {
         const bool same = in[0].form() == web::Value::Form::binary && in[0].codec() == "c-1" &&
                           in[0].bytes() == std::string_view("\0\1", 2);
         return Outputs{same ? "true" : "false"};
       }}};
  // Binding 0 ignores its input, so a one-byte JSON part is enough.
  std::string body = body_of(R"({"runs":[{"binding":0,"inputs":[0]}],"parts":[{"form":"json","size":1}]})", "1");
  const auto runs = web::run_cascade(bindings, web::parse_update_request(simdjson::padded_string_view(body), bindings));
  ASSERT_EQ(runs.size(), 2u);
  // The second run exists only if the binary output was made known and its reader became pending.
  EXPECT_EQ(runs[1].result.outputs.at(0).bytes, "true");
}

// Without page.value, binding 2 stays pending and is left to the page. A decline writes nothing,
// so nothing after it runs.
TEST(Cascade, LeavesToThePageWhatLacksAnInputAndStopsAtADecline) {
  std::string without_page_value =
      body_of(R"({"runs":[{"binding":0,"inputs":[0]}],"parts":[{"form":"json","size":3}]})", R"("x")");
  web::Update_request request = web::parse_update_request(simdjson::padded_string_view(without_page_value), chain());
  EXPECT_EQ(trace(web::run_cascade(chain(), request)), (std::vector<std::string>{"0:\"x1\"", "1:\"x12\""}));

  std::string declined =
      body_of(R"({"runs":[{"binding":0,"inputs":[0]}],"parts":[{"form":"json","size":6}]})", R"("stop")");
  // The request's values view into `declined`, which outlives the cascade below.
  request = web::parse_update_request(simdjson::padded_string_view(declined), chain());
  EXPECT_EQ(trace(web::run_cascade(chain(), request)), (std::vector<std::string>{"0:decline"}));
}

}  // namespace
