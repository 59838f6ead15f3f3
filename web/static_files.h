// Finding the file that a request path names under one served folder, without
// ever leaving that folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace web {

// The regular file that `relative` (the request path after the folder's
// prefix, already percent-decoded) names inside `folder`, or no value. Refuses
// empty, "." and ".." segments, backslashes, NUL and other control bytes, and
// any path whose real location (symlinks resolved) lies outside the folder.
// Directories are never served.
std::optional<std::filesystem::path> find_served_file(const std::filesystem::path& folder, std::string_view relative);

// The Content-Type for a file, from its extension.
std::string content_type_of(const std::filesystem::path& file);

}  // namespace web
