/*
 * Pins hashes, stamps, lock choice, error texts and UTF-8 decoding to exact expected values, so a
 * change to any of these rules shows up as a failed comparison. The tests share no state and can
 * run in any order.
 */
#include "fs/stamps.h"

#include <gtest/gtest.h>

#include "fs/locks.h"
#include "fs/os_error.h"
#include "fs/utf8.h"

namespace app_lib::fs {
namespace {

TEST(Stamps, ContentHash) {
  EXPECT_EQ(content_hash(""), "30406ea523c53def");
  EXPECT_EQ(content_hash("abc"), "ef09e0f4895a251d");
  // Unpadded: a hash whose top digit is 0 has fewer than 16 digits. Find one.
  bool found_short = false;
  // The inputs are fixed, so every run gives the same result; about one hash in sixteen starts
  // with a zero digit.
  for (int i = 0; i < 200 && !found_short; ++i) {
    std::string h = content_hash(std::to_string(i));
    EXPECT_LE(h.size(), 16u);
    EXPECT_NE(h[0], '0');
    found_short = h.size() < 16;
  }
  EXPECT_TRUE(found_short);
}

TEST(Stamps, PathHashSelectsLocksBySpelling) {
  // SipHash-1-3 (zero keys) of "v" "note.md" then the byte count 8 as u64.
  EXPECT_EQ(path_hash("/v/note.md"), 0x341e5b7d0624b7fbULL);
  // The index is the low six bits of the hash above: 0xfb & 63 is 59.
  EXPECT_EQ(path_lock_index("/v/note.md"), 59u);
  for (const char* same : {"/v//note.md", "/v/./note.md", "/v/note.md/", "v/note.md"})
    EXPECT_EQ(path_hash(same), path_hash("/v/note.md")) << same;
  EXPECT_NE(path_hash("/v/Note.md"), path_hash("/v/note.md"));
  // Compares addresses: both spellings must yield the very same lock object, or two saves of one
  // file would not exclude each other.
  EXPECT_EQ(&path_lock("/v//note.md"), &path_lock("/v/note.md"));
  EXPECT_EQ(directory_lock_index("/v/note.md"), directory_lock_index("/v/other.md"));
  // A bare name has "." as its folder.
  EXPECT_EQ(directory_lock_index("note.md"), path_hash(".") & 63);
}

TEST(Stamps, VersionStampAndMilliseconds) {
  Stat st;
  st.mtime_sec = 1700000000;
  st.mtime_nsec = 123456789;
  st.size = 255;
  // 1700000000 seconds and 123456789 nanoseconds make 1700000000123456789, or 17979cfe3d85cd15 in
  // hexadecimal; size 255 is ff.
  EXPECT_EQ(file_version_stamp(st, 0), "17979cfe3d85cd15-ff");
  EXPECT_EQ(modified_ms(st), 1700000000123.0);

  Stat before_epoch;
  before_epoch.mtime_sec = -5;
  before_epoch.size = 0;
  EXPECT_EQ(file_version_stamp(before_epoch, 0x10), "10-0");  // the current time instead
  EXPECT_EQ(file_version_stamp(before_epoch, -1), "0-0");
  EXPECT_EQ(modified_ms(before_epoch), 0.0);
}

TEST(OsErrorText, EnglishWithLinuxNumbers) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EWOULDBLOCK), "Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(os_error(EEXIST).code(), ErrorCode::kAlreadyExists);
  for (int err : {EPERM, EACCES, EINVAL, EROFS, EOPNOTSUPP}) EXPECT_TRUE(is_refusal(err)) << err;
  // A refusal lets a save fall back to writing in place, so a full disk (ENOSPC) must not count as
  // one.
  for (int err : {EIO, ENOSPC, ENOENT, EEXIST}) EXPECT_FALSE(is_refusal(err)) << err;
}

TEST(Utf8, MaximalSubpartsBecomeOneReplacementEach) {
  const std::string r = "\xEF\xBF\xBD";
  // Some literals below are split after a hex escape because a following "a" or "b" would be read
  // as another hex digit.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xEF\xBB\xBF" "bom", "\xEF\xBB\xBF" "bom"},  // a byte-order mark stays
      {"a\xff" "b", "a" + r + "b"},
      {"\xE2\x82", r},                       // truncated three-byte sequence: one subpart
      {"\xE2\x82" "a", r + "a"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // a four-byte emoji
      {"\xED\xA0\x80", r + r + r},           // surrogate: every byte on its own
      {"\xC0\xAF", r + r},                   // overlong
      {"\xF4\x90\x80\x80", r + r + r + r},   // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
    // For these inputs, decoding changes the text exactly when it is invalid, so one table serves
    // both functions.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

}  // namespace
}  // namespace app_lib::fs
