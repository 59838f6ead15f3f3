// Writes JSON values as text appended to a std::string that the caller owns,
// so that large documents grow in place without a second copy. The store
// record, the reports and the framework's answers all write through it.
// Our own rather than rapidjson's Writer: numbers must be the shortest text
// that reads back the same (std::to_chars), as the page's JSON.parse and
// JSON.stringify agree on, and a text is appended in runs between the bytes
// that need escaping instead of one byte at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// Appends `text` as a quoted JSON string: '"' and '\' escaped, control
// characters as \b \f \n \r \t or \u00xx (lower-case hex, as JSON.stringify
// writes them), every other byte as it is. `text` must be valid UTF-8
// already: callers check texts that come from outside.
void append_json_string(std::string& out, std::string_view text);

// Appends an integer in decimal.
void append_json_number(std::string& out, std::int64_t value);

// Appends the shortest decimal text that reads back as the same double
// ("2", "0.1", "1e+300"); JSON has no infinities or NaN, so those are null.
void append_json_number(std::string& out, double value);

// As append_json_number, but the text keeps a decimal point or an exponent
// ("2.0"), so that a reader takes it for a real, not an integer.
void append_json_real(std::string& out, double value);

}  // namespace base
