#pragma once

// One level of one folder for the page: names, folder or file, times of
// files and version stamps of images. No filter beyond hiding the staging
// files of atomic saves; no sorting, no recursion.
//
// A blocking call for the blocking pool; no lock is taken.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/result.h"
#include "ipc/json_record.h"

namespace app_lib::fs {

struct DirEntryInfo {
  std::string name;                          // decoded leniently
  bool is_dir = false;                       // the entry itself (a link to a folder is not)
  bool is_file = false;                      // the entry itself (a link to a file is not)
  std::optional<double> mtime_ms;            // files only; 0 when their status failed
  std::optional<std::string> image_version;  // asked-for image files with a status
};

// Lists `path` as given, or, with a tracked root, its canonical path after
// the local-path rule and the containment guard. Entries in the platform's
// order. Errors: "path rejected: '..' components are not allowed"; "network
// and device image paths are not allowed"; "tracked root could not be
// resolved: {}"; "path escapes the tracked folder"; the OS text of the
// canonicalisation, the listing, or one entry or entry type.
Result<std::vector<DirEntryInfo>> fs_read_dir_sync(Env& env, const std::string& path,
                                                   const std::optional<std::string>& tracked_root,
                                                   const std::optional<std::vector<std::string>>& image_extensions);
// {name, is_dir, is_file, mtime_ms, image_version?} in that key order.
void to_json(nlohmann::ordered_json& out, const DirEntryInfo& entry);

}  // namespace app_lib::fs
