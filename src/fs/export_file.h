#pragma once

// The writer behind exported PDF and Word documents, at the path the user
// chose in the save dialog (so no tracked-folder check).

#include <mutex>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/result.h"

namespace app_lib::fs {

inline constexpr const char* kExportNotChosen = "Exports are saved only where the save dialog chose";

// The paths the save dialog answered: each lets the export writer write
// there once, so the page cannot name any other path for it.
class ExportGrants {
 public:
  void grant(const std::string& path) {
    std::lock_guard lock(mu_);
    paths_.push_back(path);
    // A dialog answered but never written to stays a little while, no longer.
    if (paths_.size() > kKept) paths_.erase(paths_.begin());
  }
  // True once per grant of exactly this path.
  bool take(const std::string& path) {
    std::lock_guard lock(mu_);
    for (auto it = paths_.begin(); it != paths_.end(); ++it) {
      if (*it == path) {
        paths_.erase(it);
        return true;
      }
    }
    return false;
  }

 private:
  static constexpr size_t kKept = 4;
  std::mutex mu_;
  std::vector<std::string> paths_;
};

// The staging sibling: "{file name}.{process id}.plexport".
std::string export_staging_path(const std::string& target, int64_t process_id);

// Writes `bytes` to a new staging sibling, flushes it, renames it over the
// target (replacing it) and flushes the directory, under the target's
// exclusive path lock. A failure leaves the target untouched and removes the
// staging file when this call created it. Errors: "path rejected: '..'
// components are not allowed"; "only exported documents may be written here
// (pdf, docx, md, json, yaml, yml, html, htm)"; the OS text.
Result<void> fs_write_export_file_sync(Env& env, const std::string& path, const std::string& bytes);

}  // namespace app_lib::fs
