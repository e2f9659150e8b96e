#pragma once

// The gate for images next to a previewed HTML file: which relative paths a
// frame may load from its directory, and which bytes count as that image.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/file_system.h"

namespace app_lib::html_frame {

inline constexpr uint64_t kMaxNeighbourImageBytes = 52428800;  // 50 MiB

struct NeighbourImage {
  std::string bytes;
  std::string content_type;
};

// The decoded segments of a relative path, or none when a segment is empty,
// "." or "..", is not UTF-8 after percent-decoding, holds "/" or NUL, or
// (with `strict_names`, the rules of Windows file names) holds a character
// or a reserved device name that Windows refuses.
std::optional<std::vector<std::string>> neighbour_segments(std::string_view relative_path,
                                                           bool strict_names);

// "image/png", "image/jpeg", "image/gif", "image/webp", "image/avif" or
// "image/svg+xml" by the lower-cased extension of the last segment.
std::optional<std::string> neighbour_content_type(std::string_view file_name);

// What the leading bytes say: one of the raster types above, or none.
std::optional<std::string> sniffed_image_type(std::string_view bytes);

// A well-formed XML document with exactly one root element named "svg", no
// document type declaration and no entity beyond the five predefined ones.
// Scripts inside are not looked at: the image response forbids them.
bool svg_is_acceptable(std::string_view bytes);

// The image at `relative_path` (percent-encoded, "/"-separated) below the
// canonical `directory`, or none at the first failed check: the names, the
// extension, links leading outside the directory, links appearing while it
// is opened, a file that is not regular or is larger than 50 MiB, and
// content that does not match the extension. Blocking.
std::optional<NeighbourImage> allowed_neighbour_image(fs::FileSystem& files,
                                                      const std::string& directory,
                                                      std::string_view relative_path, bool strict_names);

}  // namespace app_lib::html_frame
