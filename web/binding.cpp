/*
 * Holds the out-of-line parts of Values and bindings: building a file's data URL, checking codec
 * names, and running one update so that every failure becomes an outcome instead of an exception.
 */
#include "web/binding.h"

#include <algorithm>

#include "base/base64.h"
#include "base/huge_pages.h"

namespace web {
std::string Value::data_url() const {
  std::string url = "data:" + std::string(media_type()) + ";base64,";
  url.reserve(url.size() + base::base64_size(bytes_.size()));
  // Sized in advance, so the large URL of a big file is allocated once.
  base::advise_huge_pages(url.data(), url.capacity());
  base::append_base64(url, bytes_);
  return url;
}

bool is_codec_name(std::string_view name) {
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  };
  // Accepts 1 to 64 characters from the alphabet, so an empty name is refused here.
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), allowed);
}

Run_result run(const Binding& binding, std::span<const Value> inputs) {
  try {
    Update_result result = binding.update(inputs);
    if (std::holds_alternative<Decline>(result)) return {Outcome::decline, {}};
    Outputs outputs = std::get<Outputs>(std::move(result));
    // The output count must match the binding's declared outputs exactly.
    if (outputs.size() != binding.outputs.size()) return {Outcome::error, {}, "wrong number of outputs"};
    for (const Output& output : outputs) {
      if (!output.codec.empty() && !is_codec_name(output.codec)) return {Outcome::error, {}, "malformed codec name"};
    }
    return {Outcome::values, std::move(outputs), {}};
  } catch (const std::exception& error) {
    return {Outcome::error, {}, error.what()};
  } catch (...) {
    return {Outcome::error, {}, "unknown exception"};
  }
}

}  // namespace web
