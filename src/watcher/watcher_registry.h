#pragma once

// The active folder watches, by folder id: each is an OS watch of the
// folder, its filter and its batch thread.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/result.h"
#include "watch_filter/watch_filter.h"
#include "watcher/batch.h"
#include "watcher/watch_source.h"

namespace app_lib::watcher {

class WatcherRegistry {
 public:
  // Without a factory every watch fails with "folder watching is not
  // available".
  WatcherRegistry() = default;
  explicit WatcherRegistry(WatchSourceFactory factory) : factory_(std::move(factory)) {}
  ~WatcherRegistry();

  // Watches `path` (an existing directory; canonicalised) for `folder_id`,
  // replacing an earlier watch of that id after flushing its pending batch.
  // Errors (detail is the page's text): "path rejected: '..' components are
  // not allowed", "watch target is not a directory", the canonicalisation's
  // text, "empty directory must be root relative", the source's or thread's
  // text. Thread: blocking pool.
  Result<void> watch(Env& env, EmitFn emit, const std::string& folder_id, const std::string& path,
                     watch_filter::WatchFilterConfig filter);
  // Ends the watch, dropping its pending batch. An unknown id is no error.
  void unwatch(const std::string& folder_id);
  // Replaces the watch's known empty folders (root-relative entries). An
  // unknown id is no error. Errors as for the empty folders of watch().
  Result<void> update_empty_dirs(const std::string& folder_id, const std::vector<std::string>& dirs);

  bool watching(const std::string& folder_id);

 private:
  struct FolderWatch {
    std::string root;
    watch_filter::WatchFilterConfig filter;
    std::unique_ptr<WatchBatch> batch;
    std::unique_ptr<WatchSource> source;
  };

  WatchSourceFactory factory_;
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<FolderWatch>> watches_;
};

// The root joined with each root-relative entry.
Result<std::set<std::string>> empty_dir_set(const std::string& root, const std::vector<std::string>& dirs);

}  // namespace app_lib::watcher
