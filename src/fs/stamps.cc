/*
 * Derives hashes from paths and texts, and version stamps and millisecond times from a file's
 * status. The functions keep no state, so equal input gives equal output.
 */
#include "fs/stamps.h"


#include "fs/path_rules.h"

namespace app_lib::fs {

namespace {

// Digits come out lowest first, so each goes in front. Zero needs its own case, since the loop
// would leave the text empty.
std::string hex_u128(unsigned __int128 value) {
  if (value == 0) return "0";
  std::string out;
  while (value > 0) {
    out.insert(out.begin(), "0123456789abcdef"[static_cast<int>(value & 0xf)]);
    value >>= 4;
  }
  return out;
}

}  // namespace

void write_path_hash_input(hash::SipHasher13& hasher, std::string_view path) {
  uint64_t fed = 0;
  for (auto part : path_components(path)) {
    hasher.write(part);
    fed += part.size();
  }
  hasher.write_u64(fed);
}

uint64_t path_hash(std::string_view path) {
  hash::SipHasher13 hasher;
  write_path_hash_input(hasher, path);
  return hasher.finish();
}

std::string content_hash(std::string_view text) {
  hash::SipHasher13 hasher;
  hasher.write_str(text);
  return hex_u128(hasher.finish());
}

std::string file_version_stamp(const Stat& st, int64_t now_wall_ns) {
  unsigned __int128 ns = 0;
  if (st.mtime_sec >= 0) {
    // Widened before multiplying: beyond about 9.2 billion seconds, the nanoseconds no longer fit
    // a signed 64-bit number.
    ns = static_cast<unsigned __int128>(st.mtime_sec) * 1000000000u +
         static_cast<unsigned __int128>(st.mtime_nsec);
  } else if (now_wall_ns > 0) {
    ns = static_cast<unsigned __int128>(now_wall_ns);
  }
  return hex_u128(ns) + "-" + hex_u128(st.size);
}

double modified_ms(const Stat& st) {
  if (st.mtime_sec < 0) return 0;
  return static_cast<double>(st.mtime_sec * 1000 + st.mtime_nsec / 1000000);
}

}  // namespace app_lib::fs
