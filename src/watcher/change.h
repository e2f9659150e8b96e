#pragma once

// Turns one file event of a watched folder into at most one change for the
// batcher: its kind, noise dropped, and each remaining path sorted into the
// lists that tell the page what to re-read.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fs/file_system.h"
#include "ipc/json_record.h"
#include "watch_filter/watch_filter.h"
#include "watcher/watch_source.h"

namespace app_lib::watcher {

struct FsChange {
  std::string folder_id;
  std::string kind;  // "create", "modify", "remove", "other", "rules", "rescan"
  std::vector<std::string> paths;
  std::vector<std::string> asset_paths;
  std::vector<std::string> directory_paths;
  std::vector<std::string> content_parent_paths;

  size_t size() const {
    return paths.size() + asset_paths.size() + directory_paths.size() + content_parent_paths.size();
  }
};

// The "fs:change" payload, keys in the page's order.
void to_json(nlohmann::ordered_json& out, const FsChange& change);

// The last non-empty segment split on "/" and "\", or none.
std::optional<std::string_view> last_path_segment(std::string_view path);

// The change for one event, or none when nothing in it concerns the page.
// `root` is the canonical watch root. Touches the disk only to probe an
// untyped create and a removal's parent. Thread: the source's callback
// thread, under the batch lock.
std::optional<FsChange> filtered_change(const WatchEvent& event, const std::string& root,
                                        const watch_filter::WatchFilterConfig& filter,
                                        const std::string& folder_id, fs::FileSystem& files);

}  // namespace app_lib::watcher
