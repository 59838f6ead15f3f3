// The steps of one upload: the file that the page sends (its bytes, or its data
// URL given as text, decoded) is written as a saved copy under data/, the copy
// is read with the history database reader, one log line goes to standard
// output, and the store record comes back.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "store_record.h"

// Ends an upload before anything is logged: a data URL that does not split
// into two parts at one comma, a payload that is not standard base64, or a
// saved copy that cannot be written (no partial copy is left behind then).
struct Bad_upload : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs one upload of `contents` (a data URL given as text; null contents never
// get here) with data/ in `working_dir`.
// Returns the store record in its binary form, or no value when the visit list
// could not be read.
// Throws Bad_upload. Safe to run from several threads at once.
std::optional<std::string> upload_history(std::string_view contents, const std::filesystem::path& working_dir);

// The same upload of a file given as its own bytes, which the saved copy holds
// as they are. Throws Bad_upload only when the saved copy cannot be written.
std::optional<std::string> upload_history_file(std::string_view bytes, const std::filesystem::path& working_dir);
