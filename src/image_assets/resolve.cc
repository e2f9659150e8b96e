/*
 * Turns a requested image path into a canonical path with a version stamp and grants that path to
 * the asset scheme. The check, the stamp and the grant use the same canonical string, so the path
 * returned to the caller is the one the scheme will accept.
 */
#include "image_assets/resolve.h"

#include "fs/binary_file.h"
#include "fs/os_error.h"
#include "fs/stamps.h"
#include "fs/utf8.h"
#include "image_assets/image_assets.h"

namespace app_lib::image_assets {

Result<ResolvedImageAsset> resolved_image_asset_with(
    fs::FileSystem& files, const std::string& path, const std::vector<std::string>& roots,
    const std::optional<std::vector<std::string>>& viewer_extensions, int64_t now_wall_ns) {
  std::string canonical;
  // An empty list still counts as given and takes this branch; only an absent one selects the
  // default extensions.
  if (viewer_extensions) {
    fs::ImageLookup found = fs::resolve_allowed_image_with_extensions(files, path, roots, *viewer_extensions, false);
    if (!found.image) return Error::path_rejected(found.message, path);
    canonical = std::move(found.image->path);
  } else {
    auto found = fs::resolve_allowed_image(files, path, roots);
    if (!found.ok()) return found.error();
    canonical = std::move(found).value();
  }
  // The scheme refuses request paths that do not decode to UTF-8, so a grant for such a path could
  // never be matched.
  if (!fs::is_valid_utf8(canonical)) return Error::invalid_argument(kNotUtf8);
  auto status = files.stat(canonical, true);
  if (!status.ok()) return fs::os_error(status.error(), canonical);
  return ResolvedImageAsset{canonical, fs::file_version_stamp(status.value(), now_wall_ns)};
}

Result<ResolvedImageAsset> resolve_image_asset(fs::FileSystem& files, ImageAssets& assets,
                                               const std::string& path, const std::vector<std::string>& roots,
                                               const std::optional<std::vector<std::string>>& viewer_extensions,
                                               int64_t now_wall_ns) {
  auto resolved = resolved_image_asset_with(files, path, roots, viewer_extensions, now_wall_ns);
  // The grant comes last, after the status call too, so a failure at any step leaves the table
  // unchanged.
  if (resolved.ok()) assets.grant(resolved.value().path);
  return resolved;
}

}  // namespace app_lib::image_assets
