#include "git/text.h"

#include <gtest/gtest.h>

namespace app_lib::git {
namespace {

TEST(GitText, LossyUtf8ReplacesEachMaximalInvalidSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xC0\xAF", R + R},                   // overlong lead bytes are never valid
      {"\xE2\x82", R},                       // truncated sequence: one replacement
      {"\xE2\x82" "A", R + "A"},
      {"\xED\xA0\x80", R + R + R},           // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},   // above U+10FFFF
      {"\xF0\x9F\x98", R},
      {"\x80\x80", R + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(GitText, PathsCompareByWholeComponents) {
  struct Case {
    const char* path;
    const char* root;
    bool within;
    const char* rest;
  } cases[] = {
      {"/a/b", "/a/b", true, ""},
      {"/a/b/c.md", "/a/b", true, "c.md"},
      {"/a/b/c.md", "/a/b/", true, "c.md"},
      {"/a/bc", "/a/b", false, nullptr},
      {"/a", "/a/b", false, nullptr},
      {"/a/b", "/", true, "a/b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_within(c.path, c.root), c.within) << c.path << " in " << c.root;
    auto rest = strip_root(c.path, c.root);
    EXPECT_EQ(rest.has_value(), c.rest != nullptr) << c.path;
    if (rest && c.rest) {
      EXPECT_EQ(*rest, c.rest);
    }
  }
  EXPECT_EQ(parent_dir("/a/b.md"), "/a");
  EXPECT_EQ(parent_dir("/b.md"), "/");
  EXPECT_EQ(parent_dir("/"), std::nullopt);
  EXPECT_EQ(file_name("/a/b.md"), "b.md");
  EXPECT_EQ(file_name("/a/.."), std::nullopt);
  EXPECT_EQ(join_path("/r/", "a/b.md"), "/r/a/b.md");
}

}  // namespace
}  // namespace app_lib::git
