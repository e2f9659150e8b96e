/*
 * Implements streaming SipHash and the two FNV-1a widths. Input bytes gather in a pending word,
 * each full word is mixed into four state words, and finish() closes a copy of that state. Results
 * must stay bit-exact, because stored values depend on them.
 */
#include "core/hash.h"


namespace app_lib::hash {

namespace {

// b must lie in 1..63, since a shift by 64 is undefined.
constexpr uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

}  // namespace

template <int C, int D>
SipHasher<C, D>::SipHasher(uint64_t k0, uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

template <int C, int D>
void SipHasher<C, D>::compress(uint64_t m) {
  v3_ ^= m;
  for (int i = 0; i < C; ++i) sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

template <int C, int D>
void SipHasher<C, D>::write(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  // With 5 bytes pending, writing 10 uses 3 to complete a word and leaves 7 pending.
  length_ += size;
  // Fill the pending word first, then whole words, then keep the rest.
  while (size > 0 && tail_len_ != 0) {
    tail_ |= static_cast<uint64_t>(*p++) << (8 * tail_len_);
    --size;
    if (++tail_len_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
  }
  while (size >= 8) {
    uint64_t m = 0;
    // Assembling by shifts gives the same little-endian word on any host and needs no alignment.
    for (int i = 0; i < 8; ++i) m |= static_cast<uint64_t>(p[i]) << (8 * i);
    compress(m);
    p += 8;
    size -= 8;
  }
  while (size > 0) {
    tail_ |= static_cast<uint64_t>(*p++) << (8 * tail_len_++);
    --size;
  }
}

template <int C, int D>
void SipHasher<C, D>::write_u64(uint64_t value) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  write(bytes, 8);
}

template <int C, int D>
uint64_t SipHasher<C, D>::finish() const {
  uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // At most 7 bytes are pending, so the top byte is free for the length modulo 256: "abc" gives
  // 0x0300000000636261.
  uint64_t b = ((length_ & 0xff) << 56) | tail_;
  v3 ^= b;
  for (int i = 0; i < C; ++i) sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < D; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

// The member templates are defined here, so other round counts would not link without their own
// line.
template class SipHasher<1, 3>;
template class SipHasher<2, 4>;

uint64_t fnv1a_64(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  // The unsigned type keeps bytes from 0x80 up from being sign-extended into the hash.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

uint32_t fnv1a_32(std::string_view bytes) {
  uint32_t h = 0x811c9dc5U;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x01000193U;
  }
  return h;
}

}  // namespace app_lib::hash
