#include "local_search/scan.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "fs/locks.h"
#include "fs/open_regular.h"
#include "fs/path_rules.h"
#include "fs/utf8.h"
#include "local_search/text.h"

namespace app_lib::local_search {

namespace {

constexpr unsigned kMaxThreads = 8;

bool is_html(const std::string& path) {
  auto ext = fs::extension(path);
  if (!ext) return false;
  std::string lower = *ext;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return lower == "htm" || lower == "html";
}

// The file's text for matching, as the text read decodes it, or none when
// it cannot be read or holds more than the limit. The scan needs neither the
// content hash nor a stable status, and a file that is valid UTF-8 (nearly
// all) is used as read, which keeps reading well ahead of matching.
struct SearchText {
  std::string text;
  std::optional<size_t> utf16_units;
};

std::optional<SearchText> read_for_search(Env& env, const std::string& path) {
  fs::FileSystem& files = env.file_system();
  if (fs::has_parent_component(path)) return std::nullopt;
  std::shared_lock lock(fs::path_lock(path));
  auto opened = fs::open_regular_for_reading(files, path);
  if (!opened.ok()) return std::nullopt;
  // Sized from the status, so a note usually takes one read call; reading
  // past the limit by one byte tells "at the limit" from "over it".
  // The size test on the opened file's own status: a file over the limit is
  // skipped before anything is read.
  if (opened->stat.size > kSearchReadLimit) return std::nullopt;
  const int fd = opened->fd.get();
  const uint64_t cap = kSearchReadLimit + 1;
  std::string bytes(static_cast<size_t>(std::min<uint64_t>(opened->stat.size + 1, cap)), '\0');
  size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() >= cap) break;
      bytes.resize(static_cast<size_t>(std::min<uint64_t>(bytes.size() * 2, cap)));
    }
    auto n = files.read(fd, bytes.data() + got, bytes.size() - got, static_cast<int64_t>(got));
    if (!n.ok()) return std::nullopt;
    if (n.value() == 0) break;
    got += n.value();
  }
  if (got > kSearchReadLimit) return std::nullopt;
  bytes.resize(got);
  if (auto units = utf16_length_if_valid(bytes)) return SearchText{std::move(bytes), units};
  return SearchText{fs::decode_utf8_lossy(bytes), std::nullopt};
}

}  // namespace

uint64_t begin_scan(Registry& registry, uint64_t generation) {
  const uint64_t epoch = registry.epoch.load();
  std::lock_guard lock(registry.mutex);
  if (registry.epoch.load() == epoch) {
    uint64_t seen = registry.latest_generation.load();
    while (seen < generation && !registry.latest_generation.compare_exchange_weak(seen, generation)) {
    }
  }
  return epoch;
}

std::vector<SearchHit> local_search_scan_sync(Env& env, Registry& registry, uint64_t generation, uint64_t epoch,
                                              const std::u16string& needle, uint64_t fallback_length,
                                              unsigned threads) {
  auto superseded = [&] {
    return registry.latest_generation.load() != generation || registry.epoch.load() != epoch;
  };
  const Matcher matcher(needle, fallback_length);
  if (!matcher.can_match() || superseded()) return {};
  std::vector<EntrySnapshot> entries;
  {
    std::lock_guard lock(registry.mutex);
    entries.reserve(registry.entries.size());
    for (const auto& [id, e] : registry.entries) entries.push_back({id, e.path, e.sequence});
  }
  if (threads == 0) {
    const unsigned cores = std::thread::hardware_concurrency();
    threads = std::min(cores == 0 ? 1u : cores, kMaxThreads);
  }
  threads = static_cast<unsigned>(std::min<size_t>(threads, entries.size()));

  std::atomic<size_t> next{0};
  std::mutex hits_mutex;
  std::vector<SearchHit> hits;
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  // Each thread keeps its hits and hands them over once, at its end.
  auto claim = [&](std::vector<SearchHit>& mine) {
    while (!superseded() && !failed.load()) {
      const size_t i = next.fetch_add(1);
      if (i >= entries.size()) return;
      const EntrySnapshot& entry = entries[i];
      if (is_html(entry.path)) continue;
      auto read = read_for_search(env, entry.path);
      if (!read) continue;
      if (superseded()) return;
      if (!registry.still_at(entry.id, entry.path)) continue;
      auto found = matcher.match(read->text, read->utf16_units);
      if (!found) continue;
      mine.push_back({entry.id, std::move(*found)});
    }
  };
  // A thread that fails (out of memory) stops the others; the failure is
  // the scan's, thrown once all have ended.
  auto work = [&] {
    try {
      std::vector<SearchHit> mine;
      claim(mine);
      std::lock_guard lock(hits_mutex);
      hits.insert(hits.end(), std::make_move_iterator(mine.begin()), std::make_move_iterator(mine.end()));
    } catch (...) {
      std::lock_guard lock(hits_mutex);
      if (!failure) failure = std::current_exception();
      failed = true;
    }
  };
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  }  // joined here
  if (failure) std::rethrow_exception(failure);
  if (superseded()) return {};
  return hits;
}

}  // namespace app_lib::local_search
