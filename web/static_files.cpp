/*
 * Maps a request path onto a regular file inside a served folder, and picks a Content-Type for a
 * served file. find_served_file first checks each '/'-separated segment as text, then resolves
 * both the folder and the file with canonical. It accepts the file only if its real path begins
 * with every component of the real folder. content_type_of works on the path alone.
 */
#include "web/static_files.h"

#include <array>
#include <utility>

namespace web {

namespace fs = std::filesystem;

std::optional<fs::path> find_served_file(const fs::path& folder, std::string_view relative) {
  if (relative.empty()) return std::nullopt;
  fs::path path = folder;
  std::size_t start = 0;
  // Using <= lets a trailing slash yield a final empty segment, which is refused: "a/" fails,
  // while "a/b" ends after "b" with start at 4, past the size 3.
  while (start <= relative.size()) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    std::string_view segment = relative.substr(start, slash - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    for (char c : segment) {
      if (static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == 0x7f) return std::nullopt;
    }
    path /= fs::path(std::string(segment));
    start = slash + 1;
  }

  std::error_code error;
  fs::path real_folder = fs::canonical(folder, error);
  if (error) return std::nullopt;
  fs::path real_path = fs::canonical(path, error);
  if (error || !fs::is_regular_file(real_path, error)) return std::nullopt;
  // A symlink inside the folder may point anywhere: what counts is where the
  // file really is.
  auto [folder_end, path_at] =
      std::mismatch(real_folder.begin(), real_folder.end(), real_path.begin(), real_path.end());
  // Components are compared, not characters, so a real folder /srv/www does not admit /srv/wwwx/f.
  if (folder_end != real_folder.end()) return std::nullopt;
  return real_path;
}

std::string content_type_of(const fs::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> types{{
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
      {".jpg", "image/jpeg"},
      {".woff2", "font/woff2"},
  }};
  // The extension keeps its dot and is matched exactly, case included: "app.min.js" gives ".js",
  // while "LOGO.PNG" falls through to the default.
  std::string extension = file.extension().string();
  for (const auto& [known, type] : types) {
    if (extension == known) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace web
