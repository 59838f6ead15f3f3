// Base64 cases shared by the tests of the codec and of the file values that
// use it: the RFC 4648 vectors, and bytes that use the last characters of the
// alphabet.
#pragma once

#include <string_view>
#include <utility>

namespace test {

using namespace std::string_view_literals;

// {bytes, their base64 text}
inline constexpr std::pair<std::string_view, std::string_view> base64_vectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xff\xfe\x00\xfb\xef"sv, "//4A++8="},
};

}  // namespace test
