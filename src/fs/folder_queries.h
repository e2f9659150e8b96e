#pragma once

// Cheap questions about a tracked folder that spare the page a scan: the
// current status of images it already lists, and whether a root is the home
// folder by file identity rather than by spelling.
//
// Blocking calls for the blocking pool; no lock is taken.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/result.h"
#include "ipc/json_record.h"

namespace app_lib::fs {

struct ImageStat {
  enum class Status { kPresent, kAbsent, kUnknown };
  Status status = Status::kUnknown;
  double mtime_ms = 0;  // present only
  std::string version;  // present only: file_version_stamp
};

// One row per path, in order. A path that is no allowed image of the root
// (the caller's extensions; `is_home` makes the containment strict) or no
// regular file is absent; one that could not be inspected is unknown.
// Never fails as a whole.
std::vector<ImageStat> fs_recent_image_stats_sync(Env& env, const std::vector<std::string>& paths,
                                                  const std::string& root,
                                                  const std::vector<std::string>& extensions, bool is_home);
// {status, mtimeMs?, version?}, `status` first.
void to_json(nlohmann::ordered_json& out, const ImageStat& stat);

// Whether `root` and `home` are the same folder (device and inode, links
// followed). None when home is missing or not a folder. Errors: "path
// rejected: '..' components are not allowed"; the OS text of a failed
// status; "tracked root is not a directory".
Result<std::optional<bool>> fs_compare_home_directory_sync(Env& env, const std::string& root,
                                                           const std::string& home);

}  // namespace app_lib::fs
