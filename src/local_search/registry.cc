/*
 * Keeps a table of entries by id, each with a path, a sequence number and an optional baseline,
 * and answers queries about heads, baselines and possible links from it. Files are read without
 * holding the mutex, so work runs in three steps: copy or register under the lock, read, then lock
 * again and store only if the entry is still the same one. The epoch guards the whole table:
 * register, remove and clear change nothing when the caller's epoch is no longer current.
 */
#include "local_search/registry.h"

#include <algorithm>
#include <unordered_set>

#include "fs/index_document.h"
#include "fs/path_rules.h"
#include "fs/stamps.h"
#include "fs/text_file.h"
#include "local_search/matcher.h"

namespace app_lib::local_search {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Copies what the readers need so that the lock is gone before file access starts. Unknown ids are
// skipped; order and duplicates are kept.
std::vector<EntrySnapshot> snapshot(Registry& registry, const std::vector<std::string>& ids) {
  std::vector<EntrySnapshot> out;
  std::lock_guard lock(registry.mutex);
  for (const auto& id : ids) {
    auto it = registry.entries.find(id);
    if (it != registry.entries.end()) out.push_back({id, it->second.path, it->second.sequence});
  }
  return out;
}

// The caller must hold the mutex. Comparing the sequence as well as the path catches an id that
// was registered again at the same path during a read.
bool unchanged(Registry& registry, const EntrySnapshot& s) {
  auto it = registry.entries.find(s.id);
  return it != registry.entries.end() && it->second.path == s.path && it->second.sequence == s.sequence;
}

}  // namespace

size_t Registry::size() {
  std::lock_guard lock(mutex);
  return entries.size();
}

bool Registry::still_at(const std::string& id, const std::string& path) {
  std::shared_lock lock(mutex);
  auto it = entries.find(id);
  return it != entries.end() && it->second.path == path;
}

// Allocated once and never destroyed, so threads still running at process exit can go on using it.
Registry& process_registry() {
  static auto* registry = new Registry();
  return *registry;
}

Result<size_t> local_search_register_sync(Env& env, Registry& registry, uint64_t epoch,
                                          const std::vector<Registration>& entries) {
  for (const auto& r : entries) {
    // A rejected path ends the call here, but entries handled earlier in the list stay registered.
    if (auto rejected = fs::reject_parent_components(r.path); !rejected.ok()) return rejected.error();
    uint64_t taken = 0;
    {
      std::lock_guard lock(registry.mutex);
      if (registry.epoch.load() != epoch) return registry.entries.size();
      // fetch_add returns the old value: a counter at 7 becomes 8 and this registration takes 8.
      taken = registry.sequence.fetch_add(1) + 1;
      registry.entries[r.id] = IndexEntry{r.path, taken, std::nullopt};
    }
    std::optional<IndexBaseline> baseline;
    if (r.content) {
      // Content without an mtime leaves the entry with no baseline; the file is not read instead.
      if (r.mtime) {
        baseline = IndexBaseline{r.id, fs::content_hash(*r.content), *r.mtime,
                                 r.content->find(kReplacement) != std::string::npos};
      }
    } else if (!r.defer_baseline) {
      auto doc = fs::read_index_document(env, r.path, 0);
      if (doc.ok() && doc.value().stable)
        baseline = IndexBaseline{r.id, doc.value().hash, doc.value().mtime_ms, doc.value().lossy};
    }
    std::lock_guard lock(registry.mutex);
    // The lock was released while hashing or reading, so a clear may have come between and the
    // epoch must be checked again.
    if (registry.epoch.load() != epoch) return registry.entries.size();
    auto it = registry.entries.find(r.id);
    // A later registration of the same id owns the entry now.
    if (it != registry.entries.end() && it->second.sequence == taken) it->second.baseline = std::move(baseline);
  }
  return registry.size();
}

size_t local_search_remove_sync(Registry& registry, uint64_t epoch, const std::vector<std::string>& ids) {
  std::lock_guard lock(registry.mutex);
  if (registry.epoch.load() == epoch)
    for (const auto& id : ids) registry.entries.erase(id);
  return registry.entries.size();
}

size_t local_search_clear_sync(Registry& registry, uint64_t epoch) {
  std::lock_guard lock(registry.mutex);
  if (registry.epoch.load() == epoch) {
    // Raised under the mutex, so a registration between its two locked steps sees the new epoch
    // and stores nothing more.
    registry.epoch.fetch_add(1);
    registry.latest_generation.store(0);
    registry.entries.clear();
  }
  return registry.entries.size();
}

std::vector<IndexHead> local_search_heads_sync(Env& env, Registry& registry, const std::vector<std::string>& ids) {
  std::vector<IndexHead> out;
  for (const auto& s : snapshot(registry, ids)) {
    auto read = fs::read_index_document(env, s.path, kHeadBytes);
    if (!read.ok()) continue;
    auto& doc = read.value();
    // An unstable read must not become the baseline, yet its head is still returned with the
    // stable flag unset.
    if (doc.stable) {
      std::lock_guard lock(registry.mutex);
      if (unchanged(registry, s))
        registry.entries[s.id].baseline = IndexBaseline{s.id, doc.hash, doc.mtime_ms, doc.lossy};
    }
    IndexHead head;
    head.id = s.id;
    // Text over the limit is withheld, while the hash and length below are still reported.
    if (doc.utf16_length <= kMaxDocumentUnits) head.content = std::move(doc.text);
    head.mtime = doc.mtime_ms;
    head.hash = doc.hash;
    head.lossy = doc.lossy;
    head.stable = doc.stable;
    head.truncated = doc.truncated;
    head.utf16_units = doc.utf16_length;
    out.push_back(std::move(head));
  }
  return out;
}

std::vector<IndexBaseline> local_search_baselines_sync(Registry& registry, const std::vector<std::string>& ids) {
  std::vector<IndexBaseline> out;
  std::lock_guard lock(registry.mutex);
  for (const auto& id : ids) {
    auto it = registry.entries.find(id);
    if (it != registry.entries.end() && it->second.baseline) out.push_back(*it->second.baseline);
  }
  return out;
}

namespace {

// The form the needles of a link scan come in: ASCII lowered, "-" and "%20" as blanks.
std::string link_needle_form(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A cut-off "%2" at the end is copied as it stands. "My%20Note-A" becomes "my note a".
    if (c == '%' && i + 2 < text.size() && text[i + 1] == '2' && text[i + 2] == '0') {
      out.push_back(' ');
      i += 2;
    } else if (c == '-') {
      out.push_back(' ');
    } else {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  }
  return out;
}

}  // namespace

// Returns the ids that may link, in the order given. An id is dropped only on proof: unknown,
// unreadable, oversized or changing files stay listed. Needles must already be in the form above,
// since one holding "-" or an ASCII capital would never be found.
std::vector<std::string> local_search_links_sync(Env& env, Registry& registry, const std::vector<std::string>& ids,
                                                 const std::vector<std::string>& needles) {
  // A set: a link repair asks about every note of a large folder at once.
  std::unordered_set<std::string> link_free;
  for (const auto& s : snapshot(registry, ids)) {
    // Bounded like the scan: a larger file is listed as possibly linking
    // rather than read whole.
    auto read = fs::read_text_file_limited(env, s.path, kSearchReadLimit);
    if (!read.ok() || !read.value().stable) continue;
    const std::string& text = read.value().content;
    if (text.find("[[") != std::string::npos || text.find("](") != std::string::npos ||
        text.find("]:") != std::string::npos) {
      // With no needles to narrow the search, link syntax alone keeps the id listed.
      if (needles.empty()) continue;
      const std::string form = link_needle_form(text);
      bool mentions = false;
      for (const auto& needle : needles) mentions = mentions || form.find(needle) != std::string::npos;
      if (mentions) continue;
    }
    std::lock_guard lock(registry.mutex);
    // The text read proves nothing about an entry that was re-registered or removed meanwhile.
    if (unchanged(registry, s)) link_free.insert(s.id);
  }
  std::vector<std::string> out;
  for (const auto& id : ids)
    if (!link_free.contains(id)) out.push_back(id);
  return out;
}

}  // namespace app_lib::local_search
