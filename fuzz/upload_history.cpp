// Runs whole uploads in a scratch working folder. An upload that ends with
// Bad_upload leaves no saved copy; one that goes on leaves exactly one, holding
// the payload as a plain reference decoder reads it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "upload_intake.h"

namespace fs = std::filesystem;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

const fs::path& working_folder() {
  static const fs::path folder = [] {
    // The log lines of the uploads would drown libFuzzer's own output.
    std::freopen("/dev/null", "w", stdout);
    // A fixed folder, emptied at the start: libFuzzer may end the process
    // without running exit handlers.
    fs::path made = fs::temp_directory_path() / "fuzz_upload_history";
    fs::remove_all(made);
    fs::create_directories(made);
    return made;
  }();
  return folder;
}

// The payload after the only comma, decoded, or no value when the data URL
// or its base64 is malformed.
std::optional<std::string> reference_decode(std::string_view contents) {
  const std::size_t comma = contents.find(',');
  if (comma == std::string_view::npos || contents.find(',', comma + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view payload = contents.substr(comma + 1);
  if (payload.size() % 4 != 0) return std::nullopt;
  const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    const char c = payload[i];
    if (c == '=') {
      // Only as the last one or two characters.
      if (i + 2 < payload.size()) return std::nullopt;
      if (i + 2 == payload.size() && payload.back() != '=') return std::nullopt;
      ++padding;
      bits <<= 6;
    } else {
      if (padding) return std::nullopt;
      const std::size_t value = alphabet.find(c);
      if (value == std::string_view::npos) return std::nullopt;
      bits = bits << 6 | static_cast<std::uint32_t>(value);
    }
    if (++count == 4) {
      bytes += static_cast<char>(bits >> 16);
      if (padding < 2) bytes += static_cast<char>(bits >> 8);
      if (padding < 1) bytes += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  return bytes;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& folder = working_folder();
  const std::string_view contents(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> expected = reference_decode(contents);
  bool refused = false;
  try {
    upload_history(contents, folder);
  } catch (const Bad_upload&) {
    refused = true;
  }
  check(refused == !expected.has_value());
  std::size_t copies = 0;
  // data/ is made only once a payload has passed its checks.
  if (!fs::exists(folder / "data")) fs::create_directory(folder / "data");
  for (const fs::directory_entry& entry : fs::directory_iterator(folder / "data")) {
    ++copies;
    check(file_bytes(entry.path()) == *expected);
    fs::remove(entry.path());
  }
  check(copies == (refused ? 0u : 1u));
  return 0;
}
