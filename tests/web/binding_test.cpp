// Decoding a value through its codec: once for all the bindings of a request
// that receive it, side by side, and never through a second codec.
#include "web/binding.h"

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Counts codec calls from several threads, hence atomic; each test resets it before counting.
std::atomic<int> decodes;
int size_of(const web::Value& value) {
  ++decodes;
  return static_cast<int>(value.bytes().size());
}
std::string text_of(const web::Value& value) { return std::string(value.bytes()); }
int fails_first(const web::Value&) {
  // Throws only on the first call after a reset, so a retry succeeds and the counter records both
  // attempts.
  if (++decodes == 1) throw std::runtime_error("not yet");
  return 5;
}
constexpr web::Codec<int> size_codec{"size-1", size_of};
constexpr web::Codec<std::string> text_codec{"text-1", text_of};
constexpr web::Codec<int> failing_codec{"failing-1", fails_first};

struct Padded {
  explicit Padded(std::string text) : text(std::move(text)) {
    // Reserves simdjson's padding past the text, which padded_string_view needs; text must outlive
    // every value viewing it.
    this->text.reserve(this->text.size() + simdjson::SIMDJSON_PADDING);
  }
  web::Value value() const { return web::Value(web::Value::Form::json, simdjson::padded_string_view(text)); }
  std::string text;
};

TEST(Decoded, DecodesOnceForEveryCopyOfTheValueAcrossThreads) {
  const Padded bytes("[1,2,3]");
  const web::Value value = bytes.value();
  decodes = 0;
  std::vector<const int*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each thread decodes its own copy; one decode and one shared address show that copies share a
    // single decoded result.
    threads.emplace_back([&seen, i, copy = value] { seen[i] = &copy.decoded(size_codec); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(decodes, 1);
  for (const int* result : seen) EXPECT_EQ(result, seen[0]);
  // "[1,2,3]" is 7 bytes long, so size_of returns 7.
  EXPECT_EQ(*seen[0], 7);

  // Another value of the same bytes is decoded anew.
  EXPECT_EQ(bytes.value().decoded(size_codec), 7);
  EXPECT_EQ(decodes, 2);
}

TEST(Decoded, RefusesASecondCodecAndDecodesAgainAfterAFailure) {
  const Padded bytes("\"a\"");
  const web::Value value = bytes.value();
  EXPECT_EQ(value.decoded(size_codec), 3);
  // Once size_codec has decoded the value, asking for another codec throws logic_error.
  EXPECT_THROW(value.decoded(text_codec), std::logic_error);

  decodes = 0;
  const web::Value other = bytes.value();
  EXPECT_THROW(other.decoded(failing_codec), std::runtime_error);
  // The failed first attempt cached nothing, so this call decodes again (decodes becomes 2) and
  // the next call reuses the 5.
  EXPECT_EQ(other.decoded(failing_codec), 5);
  EXPECT_EQ(other.decoded(failing_codec), 5);
  EXPECT_EQ(decodes, 2);
}

}  // namespace
