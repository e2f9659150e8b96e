/*
 * Turns the rows of a scan into short hex fingerprints and takes the .gitignore snapshot that goes
 * into them. Rows are sorted before hashing, so the order in which they were collected does not
 * matter. The order of the writes does: moving, adding or dropping one changes the fingerprints.
 */
#include "fs/scan_fingerprint.h"

#include <algorithm>
#include <cerrno>
#include <tuple>

#include "core/hash.h"
#include "fs/open_regular.h"
#include "fs/path_rules.h"
#include "fs/stamps.h"
#include "fs/utf8.h"

namespace app_lib::fs {

namespace {

// Low half first, then the high half, so -1 goes in as two words of all ones.
void write_i128(hash::SipHasher13& h, __int128 v) {
  auto u = static_cast<unsigned __int128>(v);  // two's complement, little-endian
  h.write_u64(static_cast<uint64_t>(u));
  h.write_u64(static_cast<uint64_t>(u >> 64));
}

// Digits are put in front from the lowest up, without padding: 26 gives "a", then "1a". Zero needs
// its own case because the loop would leave an empty string.
std::string hex(uint64_t v) {
  if (v == 0) return "0";
  std::string out;
  while (v) {
    out.insert(out.begin(), "0123456789abcdef"[v & 0xf]);
    v >>= 4;
  }
  return out;
}

// The ".gitignore" part shared by both fingerprints, for a known snapshot.
void write_gitignore(hash::SipHasher13& h, const GitignoreSnapshot& g) {
  // The 1 says that a state follows; callers write 0 instead when there is none. The next word
  // keeps a missing file apart from an empty one that was read.
  h.write_u64(1);
  const bool stamped = g.state == GitignoreSnapshot::State::kRead;
  h.write_u64(stamped ? 1 : 0);
  if (stamped) {
    h.write_u64(g.size);
    write_i128(h, g.modified);
  }
  h.write_str(g.text);
}

bool same_stamp(const Stat& a, const Stat& b) {
  return a.size == b.size && modified_ns(a) == modified_ns(b);
}

}  // namespace

__int128 modified_ns(const Stat& st) {
  // Widened before the multiplication so that large seconds cannot overflow. Half a second before
  // the epoch is -1 s plus 500,000,000 ns, giving -500,000,000.
  return static_cast<__int128>(st.mtime_sec) * 1'000'000'000 + st.mtime_nsec;
}

GitignoreSnapshot take_gitignore_snapshot(FileSystem& fs, const std::string& root) {
  GitignoreSnapshot unknown;
  const std::string path = join_path(root, ".gitignore");
  auto opened = open_regular_for_reading(fs, path);
  if (!opened.ok()) {
    if (opened.error().is_not_found()) return {GitignoreSnapshot::State::kMissing, "", 0, 0};
    return unknown;
  }
  const Stat before = opened->stat;
  auto bytes = read_all(fs, opened->fd.get(), 0);
  if (!bytes.ok() || !is_valid_utf8(bytes.value())) return unknown;
  // Looks the path up again instead of asking the open descriptor, so a file swapped in under the
  // same name is compared too.
  auto after = fs.stat(path, true);
  if (!after.ok() || !after->is_regular() || !same_stamp(before, after.value())) return unknown;
  return {GitignoreSnapshot::State::kRead, std::move(bytes).value(), before.size, modified_ns(before)};
}

std::string scan_fingerprint(std::string_view root, const ScanTreeConfig& config,
                             std::vector<FingerprintEntry> rows, const GitignoreSnapshot& gitignore) {
  // All fields take part, so rows that tie are identical and their order cannot affect the hash.
  std::sort(rows.begin(), rows.end(), [](const FingerprintEntry& a, const FingerprintEntry& b) {
    return std::tie(a.relative_path, a.is_dir, a.size, a.modified) <
           std::tie(b.relative_path, b.is_dir, b.size, b.modified);
  });
  hash::SipHasher13 h;
  write_path_hash_input(h, root);
  h.write_str(fingerprint_config_text(config));
  h.write_u64(rows.size());
  for (const auto& row : rows) {
    h.write_str(row.relative_path);
    h.write_u8(row.is_dir ? 1 : 0);
    h.write_u64(row.size);
    write_i128(h, row.modified);
  }
  // An unknown snapshot would be hashed here exactly like a missing file, as 1, 0 and the empty
  // text, hence the precondition.
  if (config.check_gitignore) write_gitignore(h, gitignore);
  else h.write_u64(0);
  return hex(h.finish());
}

std::string image_fingerprint(std::vector<ImageFingerprintEntry> rows,
                              const GitignoreSnapshot& gitignore) {
  std::sort(rows.begin(), rows.end(), [](const ImageFingerprintEntry& a, const ImageFingerprintEntry& b) {
    return std::tie(a.relative_path, a.size, a.modified) < std::tie(b.relative_path, b.size, b.modified);
  });
  hash::SipHasher13 h;
  h.write_u64(rows.size());
  for (const auto& row : rows) {
    h.write_str(row.relative_path);
    h.write_u64(row.size);
    write_i128(h, row.modified);
  }
  // Here unknown is allowed and gets the lone 0, which keeps it apart from missing.
  if (gitignore.state == GitignoreSnapshot::State::kUnknown) h.write_u64(0);
  else write_gitignore(h, gitignore);
  return hex(h.finish());
}

}  // namespace app_lib::fs
