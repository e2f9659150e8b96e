#include "core/hash.h"

#include <gtest/gtest.h>

#include <string>

namespace app_lib::hash {
namespace {

std::string counting_bytes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

TEST(SipHash, ReferenceVectorsOfSipHash24) {
  // From the SipHash paper (key 00..0f) and the first entry of its vector table.
  const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  SipHasher24 fifteen(k0, k1);
  fifteen.write(counting_bytes(15));
  EXPECT_EQ(fifteen.finish(), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(SipHasher24(k0, k1).finish(), 0x726fdb47dd0e0e31ULL);
}

TEST(SipHash, SipHash13WithZeroKeys) {
  struct Case {
    std::string message;
    uint64_t expected;
  } cases[] = {
      // CPython's published hash of "abc" with hash seed 0 (zero keys).
      {"abc", 0xc03bc3a0042630f2ULL},
      // The content-hash inputs of the empty text and of "abc".
      {"\xff", 0x30406ea523c53defULL},
      {"abc\xff", 0xef09e0f4895a251dULL},
      // CPython's siphash13 with seed 0 over the bytes 0..n-1: every tail length.
      {counting_bytes(1), 0x68a914128e01e473ULL},
      {counting_bytes(7), 0x2f098ab0c751325aULL},
      {counting_bytes(8), 0xead411e67ebe2eeaULL},
      {counting_bytes(9), 0x75927f9d95124362ULL},
      {counting_bytes(15), 0xf30eb725bb91c9eaULL},
      {counting_bytes(16), 0x8972188433a5c5b7ULL},
      {counting_bytes(17), 0x4883c49a2c009c1dULL},
      {counting_bytes(63), 0x385d3e39e5f37359ULL},
      {counting_bytes(64), 0x75e05fd5bbc870c6ULL},
  };
  for (const auto& c : cases) {
    SipHasher13 whole;
    whole.write(c.message);
    EXPECT_EQ(whole.finish(), c.expected) << c.message.size();
    // Fed in uneven pieces, the stream hashes the same.
    for (size_t piece : {1u, 3u, 5u, 9u}) {
      SipHasher13 split;
      for (size_t i = 0; i < c.message.size(); i += piece) split.write(c.message.substr(i, piece));
      EXPECT_EQ(split.finish(), c.expected) << c.message.size() << " in pieces of " << piece;
    }
  }
}

TEST(SipHash, FixedWidthAndTextWriters) {
  SipHasher13 a;
  a.write_u64(8);
  SipHasher13 b;
  b.write(std::string("\x08\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(a.finish(), b.finish());

  SipHasher13 text;
  text.write_str("abc");
  EXPECT_EQ(text.finish(), 0xef09e0f4895a251dULL);
  // finish() does not consume the state.
  EXPECT_EQ(text.finish(), 0xef09e0f4895a251dULL);
}

TEST(Fnv1a, PublishedVectors) {
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ULL);
  EXPECT_EQ(fnv1a_64("note.md"), 0xc108294c2c35b3f8ULL);
  EXPECT_EQ(fnv1a_32(""), 0x811c9dc5U);
  EXPECT_EQ(fnv1a_32("a"), 0xe40c292cU);
  EXPECT_EQ(fnv1a_32("foobar"), 0xbf9cf968U);
}

}  // namespace
}  // namespace app_lib::hash
