/*
 * Answers two questions about paths: which listed images are still there, and whether two paths
 * lead to one folder. The image query passes each path through the allowed-image lookup, then
 * takes the status of the path itself, and turns a failure into that row's status, so one bad path
 * leaves the others' rows intact. The folder query returns failures as errors instead. It looks at
 * home before root, so an absent home gives none even if the root is missing too.
 */
#include "fs/folder_queries.h"

#include <cerrno>

#include "fs/binary_file.h"
#include "fs/os_error.h"
#include "fs/path_rules.h"
#include "fs/stamps.h"

namespace app_lib::fs {

std::vector<ImageStat> fs_recent_image_stats_sync(Env& env, const std::vector<std::string>& paths,
                                                  const std::string& root,
                                                  const std::vector<std::string>& extensions, bool is_home) {
  FileSystem& fs = env.file_system();
  std::vector<ImageStat> out;
  out.reserve(paths.size());
  auto only = [](ImageStat::Status status) {
    ImageStat row;
    row.status = status;
    return row;
  };
  for (const auto& path : paths) {
    ImageLookup lookup = resolve_allowed_image_with_extensions(fs, path, {root}, extensions, is_home);
    if (!lookup.image) {
      out.push_back(only(lookup.inspect_failure ? ImageStat::Status::kUnknown : ImageStat::Status::kAbsent));
      continue;
    }
    // The path as given, not the resolved one: a link in its place is not
    // the image the page listed.
    auto st = fs.stat(path, false);
    // The file can vanish after the lookup found it, so ENOENT here still means absent, not
    // unknown.
    if (!st.ok()) {
      out.push_back(only(st.error() == ENOENT ? ImageStat::Status::kAbsent : ImageStat::Status::kUnknown));
      continue;
    }
    if (!st->is_regular()) {
      out.push_back(only(ImageStat::Status::kAbsent));
      continue;
    }
    out.push_back({ImageStat::Status::kPresent, modified_ms(st.value()),
                   file_version_stamp(st.value(), env.now_wall_ns())});
  }
  return out;
}

// Ordered JSON keeps insertion order, so `status` is written first. The other keys are left out,
// not set to null, unless the image is present.
void to_json(nlohmann::ordered_json& row, const ImageStat& s) {
  switch (s.status) {
    case ImageStat::Status::kPresent:
      row["status"] = "present";
      row["mtimeMs"] = s.mtime_ms;
      row["version"] = s.version;
      break;
    case ImageStat::Status::kAbsent: row["status"] = "absent"; break;
    case ImageStat::Status::kUnknown: row["status"] = "unknown"; break;
  }
}

Result<std::optional<bool>> fs_compare_home_directory_sync(Env& env, const std::string& root,
                                                           const std::string& home) {
  if (auto ok = reject_parent_components(root); !ok) return ok.error();
  if (auto ok = reject_parent_components(home); !ok) return ok.error();
  FileSystem& fs = env.file_system();
  auto home_st = fs.stat(home, true);
  if (!home_st.ok()) {
    // ENOENT alone counts as having no home; another failure, such as EACCES, is an error.
    if (home_st.error() == ENOENT) return std::optional<bool>();
    return os_error(home_st.error(), home);
  }
  if (!home_st->is_directory()) return std::optional<bool>();
  auto root_st = fs.stat(root, true);
  if (!root_st.ok()) return os_error(root_st.error(), root);
  if (!root_st->is_directory()) return Error::invalid_argument("tracked root is not a directory");
  // Inode numbers are unique only within one device, so both must match.
  return std::optional<bool>(root_st->dev == home_st->dev && root_st->ino == home_st->ino);
}

}  // namespace app_lib::fs
