#pragma once

// Image resolution behind fs_resolve_image_asset: a requested image path
// becomes its canonical path under one of the allowed roots (the file
// module's image path check), is granted to the asset scheme, and comes back
// with its version stamp, so a changed file gets a new URL.
//
// Blocking; call from a worker thread.

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "fs/file_system.h"

namespace app_lib::image_assets {

class ImageAssets;

inline constexpr const char* kNotUtf8 = "path could not be resolved: not valid UTF-8";

struct ResolvedImageAsset {
  std::string path;     // canonical; also the granted key
  std::string version;  // "{mtime ns hex}-{size hex}"
};

// Resolves with the caller's extensions when `viewer_extensions` is given,
// else with the default image extensions, and stamps the canonical path.
// Errors (detail): the texts of the image path check, kNotUtf8, the OS text
// of the status call. `now_wall_ns` stands in for a time before the epoch.
Result<ResolvedImageAsset> resolved_image_asset_with(
    fs::FileSystem& files, const std::string& path, const std::vector<std::string>& roots,
    const std::optional<std::vector<std::string>>& viewer_extensions, int64_t now_wall_ns);

// The worker of fs_resolve_image_asset: resolves, then grants the canonical
// path so the asset scheme serves exactly that string. Nothing is granted on
// failure.
Result<ResolvedImageAsset> resolve_image_asset(fs::FileSystem& files, ImageAssets& assets,
                                               const std::string& path, const std::vector<std::string>& roots,
                                               const std::optional<std::vector<std::string>>& viewer_extensions,
                                               int64_t now_wall_ns);

}  // namespace app_lib::image_assets
