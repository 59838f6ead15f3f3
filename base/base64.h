// The standard base64 encoding (RFC 4648, section 4): the alphabet A-Z a-z
// 0-9 + /, padded with '=' to whole groups of four characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// The length of the base64 text of `bytes` bytes.
constexpr std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Appends the base64 text of `bytes` to `out`, reserving its room first.
void append_base64(std::string& out, std::string_view bytes);

// Whether `text` is base64 as written above and nothing else: whole groups of
// four characters of the alphabet, with one or two '=' at the very end only.
// No line breaks, blanks or URL-safe characters.
bool is_base64(std::string_view text);

// The number of bytes that the base64 `text` stands for.
std::size_t decoded_base64_size(std::string_view text);

// Decodes `text`, which is_base64 accepts, into `out`, which has room for
// decoded_base64_size(text) bytes; returns that size. A long text can be
// decoded in pieces of any multiple of four characters.
std::size_t decode_base64(std::string_view text, char* out);

}  // namespace base
