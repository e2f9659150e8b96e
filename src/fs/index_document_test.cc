/*
 * Checks the index reader on fake files: where the text is cut, what is counted beyond the cut,
 * and when a result is called unstable. The table test reads every file a second time through the
 * plain text read and expects the same hash, lossiness and time, so the two readers cannot drift
 * apart unnoticed. The other tests change a file during the read and try paths that must be
 * refused.
 */
#include "fs/index_document.h"

#include <gtest/gtest.h>

#include "fs/text_file.h"
#include "testing/fake_env.h"

namespace app_lib::fs {
namespace {

using testing::FakeFileSystem;

// The counter gives each file a fresh path, so `n_ - 1` names the one read last.
class IndexDocumentTest : public ::testing::Test {
 protected:
  Result<IndexDocument> read(const std::string& data, uint64_t limit) {
    const std::string path = "/v/f" + std::to_string(n_++) + ".md";
    env.files.add_file(path, data);
    return read_index_document(env, path, limit);
  }
  testing::FakeEnv env;
  int n_ = 0;
};

TEST_F(IndexDocumentTest, HeadOfTheTextAndFactsOfTheWhole) {
  const std::string e_acute = "\xC3\xA9";          // 2 bytes, 1 unit
  const std::string clef = "\xF0\x9D\x84\x9E";      // 4 bytes, 2 units
  const std::string big(20000, 'x');
  // With 8,191 letters in front, the first byte of the accented letter ends chunk one and its
  // second byte starts chunk two. The length is 8,191 + 1 = 8,192 units.
  std::string split(8191, 'a');
  split += e_acute;  // crosses the first 8,192-byte chunk
  struct Case {
    std::string what;
    std::string data;
    uint64_t limit;
    std::string text;
    bool truncated;
    uint64_t units;
    bool lossy;
  };
  // The limit counts decoded bytes: FF and "abc" decode to six, so a limit of 3 keeps just the
  // replacement, yet the units are 1 + 3 = 4. Literals such as "a\xFF" "b" are in two pieces
  // because the hex escape would otherwise take in the b.
  const Case cases[] = {
      {"limit 0 on text", "hello", 0, "", true, 5, false},
      {"limit 0 on an empty file", "", 0, "", false, 0, false},
      {"limit inside a character", "ab" + e_acute + "c", 3, "ab", true, 4, false},
      {"limit at a character's end", "ab" + e_acute + "c", 4, "ab" + e_acute, true, 4, false},
      {"astral characters count two units", clef + "z", 100, clef + "z", false, 3, false},
      {"a file smaller than the limit", big, 65536, big, false, 20000, false},
      {"a character across the chunk boundary", split, 65536, split, false, 8192, false},
      {"invalid bytes become U+FFFD", "a\xFF" "b", 100, "a\xEF\xBF\xBD" "b", false, 3, true},
      {"a sequence cut off by the end", "ab\xE2\x82", 100, "ab\xEF\xBF\xBD", false, 3, true},
      {"a replacement counts its three bytes", "\xFF" "abc", 3, "\xEF\xBF\xBD", true, 4, true},
  };
  for (const auto& c : cases) {
    auto doc = read(c.data, c.limit);
    ASSERT_TRUE(doc.ok()) << c.what << ": " << doc.error().detail();
    EXPECT_EQ(doc->text, c.text) << c.what;
    EXPECT_EQ(doc->truncated, c.truncated) << c.what;
    EXPECT_EQ(doc->utf16_length, c.units) << c.what;
    EXPECT_EQ(doc->lossy, c.lossy) << c.what;
    EXPECT_TRUE(doc->stable) << c.what;
    // The same hash as the text read of the whole file, invalid bytes and all.
    const std::string path = "/v/f" + std::to_string(n_ - 1) + ".md";
    auto whole = fs_read_text_file_sync(env, path);
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(doc->hash, whole->hash) << c.what;
    EXPECT_EQ(doc->lossy, whole->lossy) << c.what;
    EXPECT_EQ(doc->mtime_ms, whole->mtime_ms) << c.what;
  }
}

TEST_F(IndexDocumentTest, AFileThatKeepsGrowingIsUnstable) {
  env.files.add_file("/v/growing.md", std::string(10000, 'g'));
  int reads = 0;
  // An attempt on 10,000 bytes takes at least three reads: two for the data and an empty one for
  // the end. With an append on every second read, the size changes within each attempt.
  env.files.on_call = [&](FakeFileSystem::Op op, const std::string& path) {
    // Another program appends while each attempt reads its second chunk.
    if (op == FakeFileSystem::Op::kRead && path == "/v/growing.md" && ++reads % 2 == 0)
      env.files.append("/v/growing.md", "+");
  };
  auto doc = read_index_document(env, "/v/growing.md", 100);
  // The hook refers to the local `reads`, so it is removed once the call is over.
  env.files.on_call = nullptr;
  ASSERT_TRUE(doc.ok());
  EXPECT_FALSE(doc->stable);
  EXPECT_EQ(doc->text, std::string(100, 'g'));
  EXPECT_GE(reads, 6);  // three attempts
}

TEST_F(IndexDocumentTest, Refusals) {
  env.files.add_fifo("/v/pipe.md");
  env.files.add_dir("/v/dir.md");
  struct Case {
    std::string path;
    std::string error;
  };
  // The FIFO is refused by its kind without waiting for a writer, while the directory gets the
  // system's own text for EISDIR.
  const Case cases[] = {
      {"/v/x/../f.md", "path rejected: '..' components are not allowed"},
      {"/v/missing.md", "No such file or directory (os error 2)"},
      {"/v/pipe.md", "path is not a regular file"},
      {"/v/dir.md", "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto doc = read_index_document(env, c.path, 10);
    ASSERT_FALSE(doc.ok()) << c.path;
    EXPECT_EQ(doc.error().detail(), c.error) << c.path;
  }
}

}  // namespace
}  // namespace app_lib::fs
