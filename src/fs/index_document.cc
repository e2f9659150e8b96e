/*
 * Streams a file through a fixed buffer, decoding each chunk and feeding it to an Accumulator that
 * keeps the head of the text while hashing and counting all of it. Each attempt starts at offset 0
 * with a new Accumulator, on the one descriptor opened at the start. Comparing the status before
 * and after decides whether an attempt is final; after three unsettled ones the last is returned
 * with `stable` false.
 */
#include "fs/index_document.h"

#include <mutex>
#include <shared_mutex>

#include "core/hash.h"
#include "fs/locks.h"
#include "fs/open_regular.h"
#include "fs/os_error.h"
#include "fs/path_rules.h"
#include "fs/stamps.h"
#include "fs/utf8.h"

namespace app_lib::fs {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool same_status(const Stat& a, const Stat& b) {
  return a.mtime_sec == b.mtime_sec && a.mtime_nsec == b.mtime_nsec && a.size == b.size;
}

// Takes the lowest digit first and puts each next one in front, without leading zeros: 0x1a3 grows
// as "3", "a3", "1a3".
std::string hex(uint64_t v) {
  if (v == 0) return "0";
  std::string out;
  while (v) {
    out.insert(out.begin(), "0123456789abcdef"[v & 0xf]);
    v >>= 4;
  }
  return out;
}

// Code units of valid UTF-8: one per sequence, two for four-byte ones.
uint64_t utf16_units(std::string_view utf8) {
  uint64_t n = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++n;  // a lead byte starts a character
    if (c >= 0xF0) ++n;           // beyond the basic plane: a surrogate pair
  }
  return n;
}

// The facts of one attempt, fed one decoded part at a time.
class Accumulator {
 public:
  explicit Accumulator(uint64_t limit) : limit_(limit) {}

  // Each part must hold whole characters, as a U+FFFD split between two parts would not be found.
  void add(std::string_view part) {
    if (part.empty()) return;
    hasher_.write(part);
    utf16_ += utf16_units(part);
    if (!lossy_ && part.find(kReplacement) != std::string_view::npos) lossy_ = true;
    if (truncated_) return;
    const uint64_t room = limit_ - text_.size();
    if (part.size() <= room) {
      text_.append(part);
      return;
    }
    // Steps back from inside a character to its lead byte: for bytes 61 62 C3 A9 63 and room 3,
    // index 3 is a continuation byte, so cut becomes 2 and "ab" is kept.
    size_t cut = static_cast<size_t>(room);
    while (cut > 0 && (static_cast<unsigned char>(part[cut]) & 0xC0) == 0x80) --cut;
    text_.append(part.substr(0, cut));
    truncated_ = true;
  }

  IndexDocument finish() {
    // Dropping this byte would change the hash, which must equal the one the text read gives.
    hasher_.write_u8(0xff);
    IndexDocument doc;
    doc.text = std::move(text_);
    doc.truncated = truncated_;
    doc.hash = hex(hasher_.finish());
    doc.utf16_length = utf16_;
    doc.lossy = lossy_;
    return doc;
  }

 private:
  uint64_t limit_;
  std::string text_;
  bool truncated_ = false;
  bool lossy_ = false;
  uint64_t utf16_ = 0;
  hash::SipHasher13 hasher_;
};

}  // namespace

Result<IndexDocument> read_index_document(Env& env, const std::string& path, uint64_t limit) {
  FileSystem& fs = env.file_system();
  if (auto ok = reject_parent_components(path); !ok) return ok.error();
  // Holds off this process's saves through all attempts; other programs do not take this lock,
  // hence the status checks.
  std::shared_lock lock(path_lock(path));

  auto opened = open_regular_for_reading(fs, path);
  if (!opened.ok()) return opened.error();
  const int fd = opened->fd.get();
  Stat before = opened->stat;

  IndexDocument doc;
  Stat after;
  for (int attempt = 0; attempt < 3; ++attempt) {
    Accumulator acc(limit);
    // Room for the up to three bytes of a sequence that the previous chunk
    // cut off, so it is completed before it is decoded.
    char buf[kIndexReadChunk + 3];
    size_t carried = 0;
    int64_t offset = 0;
    std::string decoded;
    for (;;) {
      auto n = fs.read(fd, buf + carried, kIndexReadChunk, offset);
      if (!n.ok()) return os_error(n.error(), path);
      offset += static_cast<int64_t>(n.value());
      const bool end = n.value() == 0;
      const size_t have = carried + n.value();
      decoded.clear();
      size_t used = decode_utf8_lossy_chunk(std::string_view(buf, have), end, decoded);
      acc.add(decoded);
      carried = have - used;
      // If 8,191 ASCII bytes precede C3 A9, the first read ends on C3: `used` is 8191, C3 moves to
      // buf[0] and the next read puts A9 after it.
      for (size_t i = 0; i < carried; ++i) buf[i] = buf[used + i];
      if (end) break;
    }
    doc = acc.finish();
    auto st = fs.fstat(fd);
    if (!st.ok()) return os_error(st.error(), path);
    after = st.value();
    doc.stable = same_status(before, after);
    if (doc.stable) break;
    // The closing status opens the next attempt, so a change between the two is not missed.
    before = after;
  }
  doc.mtime_ms = modified_ms(after);
  return doc;
}

}  // namespace app_lib::fs
