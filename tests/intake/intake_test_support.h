// Helpers shared by the intake tests: where the test files are, a scratch
// folder, file contents, base64 and JSON padded for simdjson.
#pragma once

#include <gtest/gtest.h>
#include <simdjson.h>
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/base64.h"

// A test name from a parameter text: its letters and digits, '_' for the rest.
inline std::string test_name(std::string_view text) {
  std::string name(text);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

inline std::filesystem::path fixture(std::string_view name) {
  return std::filesystem::path(QUORVEL_INTAKE_FIXTURES) / name;
}

inline std::filesystem::path real_history(std::string_view name) {
  return std::filesystem::path(QUORVEL_HISTORIES) / name;
}

// Skips the running test, saying why, when the real History files written by
// Chrome are not beside the repository (as in a plain clone).
#define SKIP_WITHOUT_REAL_HISTORIES()                    \
  if (!std::filesystem::is_directory(QUORVEL_HISTORIES)) \
  GTEST_SKIP() << "needs the real History files in " QUORVEL_HISTORIES

// A fresh folder under the system's temporary folder, removed with its contents.
struct Scratch_dir {
  std::filesystem::path path;
  Scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-intake-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~Scratch_dir() { std::filesystem::remove_all(path); }
  Scratch_dir(const Scratch_dir&) = delete;
  Scratch_dir& operator=(const Scratch_dir&) = delete;
};

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string base64(std::string_view bytes) {
  std::string out;
  base::append_base64(out, bytes);
  return out;
}

// JSON text with the readable bytes past its end that simdjson needs.
struct Padded_json {
  std::string text;
  explicit Padded_json(std::string_view json) : text(json) { text.reserve(json.size() + simdjson::SIMDJSON_PADDING); }
  simdjson::padded_string_view view() const { return simdjson::padded_string_view(text); }
};
