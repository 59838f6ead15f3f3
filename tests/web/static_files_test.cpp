/*
 * Checks that find_served_file resolves a relative request path inside a served folder to the
 * file's canonical path and refuses every path that would reach outside it, and that
 * content_type_of picks a type from the extension. The fixture builds a fresh temporary tree for
 * each test: the served files, a secret file beside the folder, a symlink to that file and a
 * directory symlink back to the root.
 */
#include "web/static_files.h"

#include <fstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class StaticFiles : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test runs apart, and remove_all clears what an earlier run
    // left behind.
    root = fs::temp_directory_path() / ("static_files_test_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "served/static");
    std::ofstream(root / "served/static/help.html") << "help";
    std::ofstream(root / "served/a.txt") << "a";
    std::ofstream(root / "secret.txt") << "secret";
    // Both links lead out of the served folder, so reaching the secret through either of them must
    // be refused.
    fs::create_symlink(root / "secret.txt", root / "served/link.txt");
    fs::create_directory_symlink(root, root / "served/up");
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(StaticFiles, ServesFilesInsideTheFolder) {
  auto found = web::find_served_file(root / "served", "static/help.html");
  ASSERT_TRUE(found);
  // The found path is expected in resolved form, hence the comparison with fs::canonical.
  EXPECT_EQ(*found, fs::canonical(root / "served/static/help.html"));
  EXPECT_TRUE(web::find_served_file(root / "served", "a.txt"));
}

TEST_F(StaticFiles, NeverLeavesTheFolder) {
  // Paths as they reach the handler, after the server's percent-decoding: the
  // encoded forms of dots and slashes arrive decoded once, double-encoded ones
  // keep a literal percent sign.
  const std::string refused[] = {
      "../secret.txt",
      "static/../../secret.txt",
      "./a.txt",
      "static//help.html",
      "..\\secret.txt",
      "static\\..\\..\\secret.txt",
      "%2e%2e/secret.txt",
      "%252e%252e/secret.txt",
      "/etc/passwd",
      std::string("a.txt\0", 6),
      "link.txt",
      "up/secret.txt",
      "static",
      "static/",
      "",
      "missing.txt",
      "a.txt/",
      "..",
      "a.txt\n",
  };
  for (const std::string& path : refused) {
    EXPECT_FALSE(web::find_served_file(root / "served", path)) << path;
  }
}

TEST(ContentType, FollowsTheExtension) {
  EXPECT_EQ(web::content_type_of("x/page.html"), "text/html; charset=utf-8");
  EXPECT_EQ(web::content_type_of("x/runtime.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(web::content_type_of("x/mark.png"), "image/png");
  // A name with no extension falls back to the generic binary type.
  EXPECT_EQ(web::content_type_of("x/History"), "application/octet-stream");
}

}  // namespace
