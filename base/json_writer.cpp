#include "base/json_writer.h"

#include <charconv>
#include <cmath>

namespace base {

// Appends JSON text to a caller's string: strings go out in runs between the bytes that need
// escaping, and numbers come from std::to_chars, which append_json_real extends when needed.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet written
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x20 up, UTF-8 bytes included, stay in the pending run; only control bytes, quote
    // and backslash break it.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the run before this byte and restarts it past it: "a\nb" appends "a", the escape,
    // and after the loop "b".
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xf];
    }
  }
  out.append(text.substr(run));
  out += '"';
}

void append_json_number(std::string& out, std::int64_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void append_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char digits[32];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void append_json_real(std::string& out, double value) {
  const std::size_t start = out.size();
  append_json_number(out, value);
  // Only sign and digits get ".0": "2" becomes "2.0" and "-0" becomes "-0.0", while "0.1",
  // "1e+300" and "null" stay as they are.
  if (std::string_view(out).substr(start).find_first_not_of("-0123456789") == std::string_view::npos) out += ".0";
}

}  // namespace base
