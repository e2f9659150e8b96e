#include "image_assets/file_io.h"

#include <cerrno>

#include "fs/os_error.h"

namespace app_lib::image_assets::file_io {

Result<fs::OpenedFile> open_without_links(fs::FileSystem& fs, const std::string& path) {
  // Non-blocking, so a FIFO or a device named like an image cannot hang a read.
  auto fd = fs::open_fd(fs, path, fs::kRead | fs::kNonBlock | fs::kNoFollowAny);
  if (!fd.ok()) {
    if (fd.error() == ELOOP) return Error(ErrorCode::kPermissionDenied, kLinkRefused, path);
    return fs::os_error(fd.error(), path);
  }
  auto st = fs.fstat(fd->get());
  if (!st.ok()) return fs::os_error(st.error(), path);
  if (!st->is_regular()) return Error(ErrorCode::kPermissionDenied, kNotRegularRefused, path);
  return fs::OpenedFile{std::move(fd).value(), st.value()};
}

}  // namespace app_lib::image_assets::file_io
