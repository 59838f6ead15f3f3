/*
 * Checks the base helpers against literal expectations: base64 encoding, decoding and validation,
 * JSON string and number writing, JSON blank trimming and null detection, the text store, and the
 * SQLite page region's memory bound. Base64 is tried on the shared standard vectors and on
 * pseudo-random bytes around the encoder's chunk size. Each SQLite case opens its own in-memory
 * database inside a fresh region and closes it before the next.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/json_text.h"
#include "base/json_writer.h"
#include "base/sqlite_page_region.h"
#include "base/text_store.h"
#include "tests/base64_vectors.h"

namespace {

using namespace std::string_view_literals;

std::string encoded(std::string_view bytes) {
  std::string out;
  base::append_base64(out, bytes);
  return out;
}

// Sizes the buffer with decoded_base64_size, then trims it to the count that decode_base64 reports
// as written.
std::string decoded(std::string_view text) {
  std::string out(base::decoded_base64_size(text), '\0');
  out.resize(base::decode_base64(text, out.data()));
  return out;
}

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  for (const auto& [bytes, text] : test::base64_vectors) {
    EXPECT_EQ(encoded(bytes), text);
    EXPECT_TRUE(base::is_base64(text)) << text;
    EXPECT_EQ(base::decoded_base64_size(text), bytes.size()) << text;
    EXPECT_EQ(decoded(text), bytes) << text;
  }
}

// Every length around the encoder's chunk of 12288 bytes, appended after text
// already there, and decoded whole and in pieces of whole groups.
TEST(Base64, RoundTripsAcrossChunksAndPieces) {
  // 12293 bytes from a fixed-seed linear congruential step, so each run tests the same bytes; the
  // char cast keeps bits 16 to 23 of each state.
  std::string bytes(3 * 4096 + 5, '\0');
  std::uint32_t state = 12345;
  for (char& byte : bytes) byte = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
  // 12287, 12288 and 12289 bytes sit one under, at and one over the 12288-byte chunk; 12293 is the
  // whole buffer.
  for (std::size_t size : {std::size_t{3 * 4096 - 1}, std::size_t{3 * 4096}, std::size_t{3 * 4096 + 1}, bytes.size()}) {
    const std::string_view part = std::string_view(bytes).substr(0, size);
    std::string text = "head,";
    base::append_base64(text, part);
    // The five characters of "head," must stay in front, so append_base64 has to add to the text
    // rather than replace it.
    ASSERT_EQ(text.size(), 5 + base::base64_size(size));
    const std::string_view payload = std::string_view(text).substr(5);
    EXPECT_EQ(decoded(payload), part) << size;
    std::string pieces;
    // Pieces of 400 characters are 100 whole groups, and only the last piece can end in padding,
    // so each piece decodes on its own.
    for (std::size_t at = 0; at < payload.size(); at += 400) pieces += decoded(payload.substr(at, 400));
    EXPECT_EQ(pieces, part) << size;
  }
}

TEST(Base64, RefusesAnythingButWholePaddedGroups) {
  // Covers lengths that are not a multiple of four, blanks, the URL-safe alphabet, '=' before the
  // end, three '=', a non-ASCII byte and an embedded NUL.
  for (std::string_view text : {"A"sv, "AAAAA"sv, "AA\nA"sv, "AAA AAAA"sv, "AA-_"sv, "AA==AAAA"sv, "A==="sv, "===="sv,
                                "A=AA"sv, "AAA\xC3\xA9"sv, "QU\0D"sv}) {
    EXPECT_FALSE(base::is_base64(text)) << text;
  }
}

TEST(JsonWriter, EscapesQuotesBackslashesAndControlsOnly) {
  std::string out;
  // The sv literal keeps the trailing NUL; '/', 0x7f and the Chinese text must pass through
  // unchanged.
  base::append_json_string(out, "a\"b\\c/\b\f\n\r\t\x01\x1f\x7f 中文 \0"sv);
  EXPECT_EQ(out, "\"a\\\"b\\\\c/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f 中文 \\u0000\"");
}

TEST(JsonWriter, WritesNumbersShortestAndRealsAsReals) {
  const struct {
    double value;
    std::string_view number, real;
  } cases[] = {{2.0, "2", "2.0"},           {-0.0, "-0", "-0.0"},         {0.1, "0.1", "0.1"},
               {1e300, "1e+300", "1e+300"}, {5e-324, "5e-324", "5e-324"}, {INFINITY, "null", "null"},
               {NAN, "null", "null"}};
  // For 2.0, append_json_number gives "2" and append_json_real gives "2.0"; for -0.0, "-0" and
  // "-0.0"; infinity and NaN give null in both.
  for (const auto& c : cases) {
    std::string number, real;
    base::append_json_number(number, c.value);
    base::append_json_real(real, c.value);
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(real, c.real);
  }
  std::string integer;
  // The most negative 64-bit integer must print in full.
  base::append_json_number(integer, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(integer, "-9223372036854775808");
}

TEST(JsonText, TrimsJsonBlanksAndFindsNull) {
  EXPECT_EQ(base::trim_json_blanks(" \t\n\r[1, 2] \r\n"), "[1, 2]");
  EXPECT_EQ(base::trim_json_blanks(" \t "), "");
  for (std::string_view text : {"null"sv, " null"sv, "\t\r\nnull \n"sv}) EXPECT_TRUE(base::is_json_null(text)) << text;
  // Only JSON's four blanks count: a form feed or a vertical tab is no blank.
  for (std::string_view text : {""sv, "nul"sv, "nulll"sv, "\fnull"sv, "null\v"sv, "\"null\""sv, "Null"sv}) {
    EXPECT_FALSE(base::is_json_null(text)) << text;
  }
}

// Texts keep their place and bytes while the store takes block after block,
// also for a text larger than any block so far.
TEST(TextStore, KeepsTextsInPlaceAsItGrows) {
  base::Text_store store;
  store.reserve(10);
  std::vector<std::pair<std::string_view, std::string>> added;
  std::size_t total = 0;
  for (std::size_t i = 0; i < 1000; ++i) {
    // Every 97th text is 300000 bytes and the rest hold up to 49, so after reserve(10) the store
    // keeps taking new blocks.
    std::string text(i % 97 == 0 ? 300'000 : i % 50, static_cast<char>('a' + i % 26));
    added.emplace_back(store.add(text), text);
    total += text.size();
  }
  EXPECT_EQ(store.size(), total);
  // All views are checked only after every add, so a text moved by later growth would show up
  // here.
  for (const auto& [kept, text] : added) ASSERT_EQ(kept, text);
  const std::string_view empty = store.add("");
  EXPECT_TRUE(empty.empty());
  EXPECT_NE(empty.data(), nullptr);
}

// A statement that builds a temporary index of some 40 MB in memory, past
// the region's 17 MiB of lines: it fails under a bound of 1 MiB of other
// memory and runs under one of 256 MiB.
TEST(SqlitePageRegion, FailsAStatementPastItsBoundOfOtherMemory) {
  // The same statement must fail with SQLITE_NOMEM under a bound of 1 MiB and return a row under
  // 256 MiB.
  const std::pair<std::size_t, int> cases[] = {{std::size_t{1} << 20, SQLITE_NOMEM},
                                               {std::size_t{256} << 20, SQLITE_ROW}};
  for (const auto& [heap_bytes, expected] : cases) {
    base::Sqlite_page_region region(std::size_t{1} << 20, heap_bytes);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // A temporary store in memory puts the index under the region's bound instead of in a file.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA temp_store=MEMORY;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // 40000 distinct 1000-byte blobs, each followed by its number, make count(DISTINCT) build an
    // index of about 40 MB.
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 40000) "
                                 "SELECT count(DISTINCT zeroblob(1000) || x) FROM n;",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_step(stmt), expected) << heap_bytes;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
}

}  // namespace
