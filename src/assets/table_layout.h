#pragma once

// Hash-and-displace layout of the bundle's lookup table, shared by the
// build-time generator and the lookup: buckets of about four keys (two-thirds load), placed
// largest first, each with the smallest displacement that lands all its keys
// in free slots.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::assets {

inline uint64_t table_hash(uint64_t key, std::string_view path) {
  uint64_t h = 0xcbf29ce484222325ULL ^ key;
  for (unsigned char c : path) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  // Final mix so nearby keys spread over the buckets.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

// Each displacement re-hashes the path with its own seed, so two keys that
// share a bucket always part for some displacement.
inline size_t table_slot(uint64_t key, uint32_t displacement, std::string_view path, size_t slot_count) {
  return static_cast<size_t>(table_hash(key ^ (0x9e3779b97f4a7c15ULL * (displacement + 1ULL)), path) % slot_count);
}

struct TableLayout {
  uint64_t key = 0;
  std::vector<uint32_t> displacements;
  std::vector<int32_t> slots;
};

inline TableLayout build_table_layout(const std::vector<std::string>& paths) {
  TableLayout t;
  size_t n = paths.size();
  size_t bucket_count = n / 4 + 1;
  size_t slot_count = n + n / 2 + 1;
  // The key derives from the file list, so the same build gives the same table.
  t.key = 0x9e3779b97f4a7c15ULL;
  for (const auto& p : paths) t.key = table_hash(t.key, p);
  t.displacements.assign(bucket_count, 0);
  t.slots.assign(slot_count, -1);
  std::vector<std::vector<size_t>> buckets(bucket_count);
  for (size_t k = 0; k < n; ++k) buckets[table_hash(t.key, paths[k]) % bucket_count].push_back(k);
  std::vector<size_t> order(bucket_count);
  for (size_t b = 0; b < bucket_count; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return buckets[a].size() > buckets[b].size(); });
  for (size_t b : order) {
    if (buckets[b].empty()) continue;
    for (uint32_t d = 0;; ++d) {
      std::vector<size_t> taken;
      bool fits = true;
      for (size_t k : buckets[b]) {
        size_t s = table_slot(t.key, d, paths[k], slot_count);
        if (t.slots[s] != -1 || std::find(taken.begin(), taken.end(), s) != taken.end()) {
          fits = false;
          break;
        }
        taken.push_back(s);
      }
      if (!fits) continue;
      for (size_t j = 0; j < taken.size(); ++j) t.slots[taken[j]] = static_cast<int32_t>(buckets[b][j]);
      t.displacements[b] = d;
      break;
    }
  }
  return t;
}

}  // namespace app_lib::assets
