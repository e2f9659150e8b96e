#pragma once

// The process-wide registry of documents the page wants searchable: which
// id lives at which path and, when known, a baseline of the file. It holds
// no text. The workers here are blocking calls for the blocking pool; none
// reads a file while holding the registry's mutex.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/env.h"
#include "core/result.h"

namespace app_lib::local_search {

inline constexpr uint64_t kHeadBytes = 65'536;
// Files larger than this are neither scanned nor read for links.
inline constexpr uint64_t kSearchReadLimit = 3'145'728;

struct IndexBaseline {
  std::string id;
  std::string hash;  // content hash of the whole text
  double mtime = 0;  // milliseconds since the epoch
  bool lossy = false;
  bool operator==(const IndexBaseline&) const = default;
};

struct IndexEntry {
  std::string path;
  uint64_t sequence = 0;
  std::optional<IndexBaseline> baseline;
};

struct Registration {
  std::string id;
  std::string path;
  std::optional<std::string> content;
  std::optional<double> mtime;
  bool defer_baseline = false;
};

struct IndexHead {
  std::string id;
  std::string content;  // first 64 KiB, empty when the whole text is over 1,048,576 units
  double mtime = 0;
  std::string hash;
  bool lossy = false;
  bool stable = false;
  bool truncated = false;
  uint64_t utf16_units = 0;
};

struct EntrySnapshot {
  std::string id;
  std::string path;
  uint64_t sequence = 0;
};

// One mutex over the map; the counters beside it are atomics, and the epoch
// is compared under the mutex by everything that writes.
class Registry {
 public:
  // Shared for the scan's path re-check, taken by up to eight threads per
  // file; exclusive for everything else.
  std::shared_mutex mutex;
  std::unordered_map<std::string, IndexEntry> entries;  // guarded by mutex
  std::atomic<uint64_t> epoch{0};
  std::atomic<uint64_t> latest_generation{0};
  std::atomic<uint64_t> sequence{0};

  size_t size();
  // True while `id` is still registered at `path`.
  bool still_at(const std::string& id, const std::string& path);
};

// The process's registry, created on first use and never freed.
Registry& process_registry();

// Registers in order. An entry whose path has a ".." component rejects with
// "path rejected: '..' components are not allowed" (earlier ones stay). A
// clear that advanced the epoch past `epoch` stops the work; the answer is
// then the count after it. Returns the entry count.
Result<size_t> local_search_register_sync(Env& env, Registry& registry, uint64_t epoch,
                                          const std::vector<Registration>& entries);
// Returns the entry count (unchanged when the epoch moved on).
size_t local_search_remove_sync(Registry& registry, uint64_t epoch, const std::vector<std::string>& ids);
// Empties the registry and resets the scan generation unless another clear
// already advanced the epoch. Returns the entry count.
size_t local_search_clear_sync(Registry& registry, uint64_t epoch);
// Heads of the registered ids in request order; unreadable files left out.
// A stable read becomes the entry's baseline if the entry is unchanged.
std::vector<IndexHead> local_search_heads_sync(Env& env, Registry& registry, const std::vector<std::string>& ids);
std::vector<IndexBaseline> local_search_baselines_sync(Registry& registry, const std::vector<std::string>& ids);
// The ids that may hold links: unregistered, unreadable, unstable, larger
// than the search read limit, or holding "[[", "](" or "]:". With needles,
// a readable file must also hold one of them, compared after ASCII letters
// are lowered, "-" read as a blank and "%20" as a blank (the page sends the
// names of moved notes in that form).
std::vector<std::string> local_search_links_sync(Env& env, Registry& registry, const std::vector<std::string>& ids,
                                                 const std::vector<std::string>& needles = {});

}  // namespace app_lib::local_search
