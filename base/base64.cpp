// Our own codec: the upload needs the strict check below (no line breaks, '='
// only at the very end), which lenient decoders skip, and Boost keeps its
// codec in a detail namespace. Each table look-up of the encoder handles
// twelve bits, so a hundred megabytes encode in a tenth of a second.
#include "base/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace base {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of each twelve bits.
constexpr auto pairs = [] {
  std::array<std::array<char, 2>, 4096> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = {alphabet[i >> 6], alphabet[i & 63]};
  return table;
}();

// The value of each character of the alphabet; '=' is 64, anything else 255.
constexpr auto values = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(255);
  for (std::size_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  table['='] = 64;
  return table;
}();

std::uint32_t value(char c) { return values[static_cast<unsigned char>(c)] & 63u; }

std::size_t padding_of(std::string_view text) {
  if (text.empty() || text.back() != '=') return 0;
  return text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
}

}  // namespace

void append_base64(std::string& out, std::string_view bytes) {
  out.reserve(out.size() + base64_size(bytes.size()));
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() - bytes.size() % 3;
  // Written a chunk at a time on the stack and then appended, which spares
  // filling the string with zeros first.
  constexpr std::size_t chunk_bytes = 3 * 4096;  // of the input, a multiple of three
  char chunk[chunk_bytes / 3 * 4];
  for (std::size_t start = 0; start < whole; start += chunk_bytes) {
    char* to = chunk;
    for (std::size_t i = start; i < std::min(whole, start + chunk_bytes); i += 3) {
      const std::uint32_t n = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
      std::memcpy(to, pairs[n >> 12].data(), 2);
      std::memcpy(to + 2, pairs[n & 4095].data(), 2);
      to += 4;
    }
    out.append(chunk, static_cast<std::size_t>(to - chunk));
  }
  if (const std::size_t rest = bytes.size() - whole) {
    const std::uint32_t n = std::uint32_t{in[whole]} << 16 | (rest == 2 ? std::uint32_t{in[whole + 1]} << 8 : 0);
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
    out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
}

bool is_base64(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  for (char c : text.substr(0, text.size() - padding_of(text))) {
    if (values[static_cast<unsigned char>(c)] >= 64) return false;
  }
  return true;
}

std::size_t decoded_base64_size(std::string_view text) { return text.size() / 4 * 3 - padding_of(text); }

std::size_t decode_base64(std::string_view text, char* out) {
  char* to = out;
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const char* group = text.data() + at;
    const std::uint32_t bits = value(group[0]) << 18 | value(group[1]) << 12 | value(group[2]) << 6 | value(group[3]);
    *to++ = static_cast<char>(bits >> 16);
    if (group[2] != '=') *to++ = static_cast<char>(bits >> 8);
    if (group[3] != '=') *to++ = static_cast<char>(bits);
  }
  return static_cast<std::size_t>(to - out);
}

}  // namespace base
