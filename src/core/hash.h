#pragma once

// The exact hashes that stored values and lock tables depend on: SipHash
// (1-3 for everything the host computes, 2-4 only to check the shared rounds
// against the reference vectors) and FNV-1a. Pure functions; thread-safe.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace app_lib::hash {

// Streaming SipHash-c-d. Successive write() calls hash as one concatenated
// message; the fixed-width writers append little-endian bytes.
template <int CRounds, int DRounds>
class SipHasher {
 public:
  explicit SipHasher(uint64_t k0 = 0, uint64_t k1 = 0);

  void write(const void* data, size_t size);
  void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
  void write_u8(uint8_t value) { write(&value, 1); }
  void write_u64(uint64_t value);
  // A text field: its bytes, then one 0xFF byte, so that adjacent fields
  // cannot run into each other.
  void write_str(std::string_view text) {
    write(text);
    write_u8(0xff);
  }
  // The hash of everything written so far; the hasher stays usable.
  uint64_t finish() const;

 private:
  void compress(uint64_t m);
  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;    // pending bytes, little-endian
  size_t tail_len_ = 0;  // 0..7
  uint64_t length_ = 0;  // bytes written in all
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

uint64_t fnv1a_64(std::string_view bytes);
uint32_t fnv1a_32(std::string_view bytes);

}  // namespace app_lib::hash
