/*
 * Keeps one FolderWatch per folder id, with one mutex guarding the map and held for the whole
 * start, replacement or end of a watch. An event travels from the source's callback into the
 * batch, which is handed a function that filters it against the watch's root and filter. The
 * callbacks hold a raw pointer to the FolderWatch, so a source has to be gone before its
 * FolderWatch is freed.
 */
#include "watcher/watcher_registry.h"

#include "fs/path_rules.h"

namespace app_lib::watcher {

WatcherRegistry::~WatcherRegistry() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [id, w] : watches_) {
    w->source.reset();
    w->batch->stop(false);
  }
}

// Entries are split at '/' and rejoined, dropping empty and "." parts, so differing spellings
// collapse into one set element. With root "/r", both "a//b" and "./a/b/" give "/r/a/b", while ""
// and "." give "/r" itself. The first bad entry fails the whole call.
Result<std::set<std::string>> empty_dir_set(const std::string& root, const std::vector<std::string>& dirs) {
  std::set<std::string> out;
  for (const auto& entry : dirs) {
    if (auto r = fs::reject_parent_components(entry); !r.ok()) return r.error();
    if (!entry.empty() && (entry.front() == '/' || entry.front() == '\\'))
      return Error::invalid_argument("empty directory must be root relative");
    std::string joined = root;
    // "." components name the folder itself.
    size_t start = 0;
    while (start <= entry.size()) {
      size_t end = entry.find('/', start);
      if (end == std::string::npos) end = entry.size();
      std::string_view part(entry.data() + start, end - start);
      if (!part.empty() && part != ".") joined += "/" + std::string(part);
      start = end + 1;
    }
    out.insert(joined);
  }
  return out;
}

// All checks and the start of the new source come before the map is touched, so a failed call
// leaves an earlier watch of the same id running.
Result<void> WatcherRegistry::watch(Env& env, EmitFn emit, const std::string& folder_id,
                                    const std::string& path, watch_filter::WatchFilterConfig filter) {
  if (auto r = fs::reject_parent_components(path); !r.ok()) return r.error();
  fs::FileSystem& files = env.file_system();
  auto st = files.stat(path, true);
  if (!st.ok() || st->type != fs::Stat::Type::kDirectory)
    return Error::invalid_argument("watch target is not a directory");
  (void)filter.compiled_rules();
  auto canonical = files.canonicalize(path);
  if (!canonical.ok()) return Error::from_errno(canonical.error(), "canonicalize");
  const std::string root = *canonical;
  auto empty = empty_dir_set(root, filter.empty_dirs);
  if (!empty.ok()) return empty.error();
  filter.known_empty_dirs->replace(std::move(empty).value());

  std::lock_guard<std::mutex> lock(mu_);
  if (!factory_) return Error::unavailable("folder watching is not available");
  // The batch must exist before factory_ runs, since the source may deliver events from its own
  // thread as soon as it starts.
  auto batch = WatchBatch::start(env, std::move(emit));
  if (!batch.ok()) return batch.error();
  auto watch = std::make_unique<FolderWatch>();
  watch->root = root;
  watch->filter = std::move(filter);
  watch->batch = std::move(batch).value();
  // Stays valid when the unique_ptr later moves into the map, because only the owner changes and
  // the heap object keeps its address.
  FolderWatch* w = watch.get();
  // Ignored, excluded and out-of-scope folders get no OS watch: a watched
  // node_modules would spend the user's watch limit on files never shown.
  auto watch_dir = [w](const std::string& dir) {
    // The root itself is always watched. Below it the prefix and its slash are cut: for root
    // "/a/b", "/a/b/c" leaves "c".
    if (dir.size() <= w->root.size() + 1) return true;
    std::string rel = dir.substr(w->root.size() + 1);
    auto name = last_path_segment(rel);
    auto kind = [] { return std::optional<watch_filter::EntryKind>(watch_filter::EntryKind::kDirectory); };
    return watch_filter::admit_entry(w->filter, rel, name ? *name : rel, kind, false) ==
           watch_filter::Admission::kDirectory;
  };
  auto source = factory_(
      root,
      [w, &files, folder_id](const WatchEvent& event) {
        w->batch->handle([&] { return filtered_change(event, w->root, w->filter, folder_id, files); });
      },
      watch_dir);
  if (!source.ok()) return source.error();
  watch->source = std::move(source).value();

  auto& slot = watches_[folder_id];
  if (slot) {
    // The old batch is flushed here, whereas unwatch passes false and drops what is pending.
    slot->batch->stop(true);
    slot->source.reset();
  }
  slot = std::move(watch);
  return Ok();
}

void WatcherRegistry::unwatch(const std::string& folder_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = watches_.find(folder_id);
  if (it == watches_.end()) return;
  it->second->batch->stop(false);
  it->second->source.reset();
  watches_.erase(it);
}

Result<void> WatcherRegistry::update_empty_dirs(const std::string& folder_id,
                                                const std::vector<std::string>& dirs) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = watches_.find(folder_id);
  // An id without a watch returns before the entries are checked, so even malformed ones succeed
  // then.
  if (it == watches_.end()) return Ok();
  auto set = empty_dir_set(it->second->root, dirs);
  if (!set.ok()) return set.error();
  // The set is built completely before the swap, so a rejected entry leaves the previous folders
  // in force.
  it->second->filter.known_empty_dirs->replace(std::move(set).value());
  return Ok();
}

bool WatcherRegistry::watching(const std::string& folder_id) {
  std::lock_guard<std::mutex> lock(mu_);
  return watches_.count(folder_id) > 0;
}

}  // namespace app_lib::watcher
