#pragma once

// What the image services need of the file system beyond the file module's
// fs::FileSystem: opening an image without following any link, and telling
// whether a path lies on a network volume (production:
// shell::StatfsVolumes, src/shell/volumes_posix.cc).

#include <string>

#include "core/result.h"
#include "fs/file_system.h"
#include "fs/open_regular.h"

namespace app_lib::image_assets::file_io {

inline constexpr const char* kLinkRefused = "asset path contains a link";
inline constexpr const char* kNotRegularRefused = "asset target is not a regular file";

class VolumeProbe {
 public:
  virtual ~VolumeProbe() = default;
  // False only when the path is known to lie on a local volume; a failure to
  // tell counts as network. Any thread; may block on a dead mount.
  virtual bool is_network(const std::string& path) = 0;
};

// Opens read-only and non-blocking with no symbolic link at any component.
// Errors: permission_denied kLinkRefused (a link anywhere on the path) or
// kNotRegularRefused; otherwise the OS error (not_found for ENOENT,
// permission_denied for EPERM/EACCES).
Result<fs::OpenedFile> open_without_links(fs::FileSystem& fs, const std::string& path);

}  // namespace app_lib::image_assets::file_io
