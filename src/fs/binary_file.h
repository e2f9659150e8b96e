#pragma once

// Images, the only binary files the host reads or writes for the page, and
// the image path resolution shared with the image service.
//
// Blocking calls for the blocking pool; no locks are taken.

#include <optional>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/result.h"
#include "fs/file_system.h"

namespace app_lib::fs {

struct ResolvedImage {
  std::string path;  // canonical
  Stat stat;         // of the canonical path
};

// A resolution of resolve_allowed_image_with_extensions: an image, or a
// message with `inspect_failure` true for input/output failures other than
// absence (so callers can say "unknown" instead of "absent").
struct ImageLookup {
  std::optional<ResolvedImage> image;
  std::string message;
  bool inspect_failure = false;
};

// The canonical path of an image inside one of the roots (no `..` rule: a
// `..` path is judged by its canonical form). Errors: "network and device
// image paths are not allowed", "only image files may be resolved as assets",
// "no allowed directories configured for image resolution", "image not
// found: {os}", "could not inspect image: {os}", "only regular image files
// may be resolved as assets", "could not inspect an allowed image directory:
// {os}", "path escapes the allowed image directories".
Result<std::string> resolve_allowed_image(FileSystem& fs, const std::string& path,
                                          const std::vector<std::string>& roots);

// As above with the `..` rule first, the caller's extensions (".png", any
// letter case) on top of the image rule, and with `strict` share names
// compared in their plain form and a root counted only when the image's path
// relative to it is spelled the same as the caller's.
ImageLookup resolve_allowed_image_with_extensions(FileSystem& fs, const std::string& path,
                                                  const std::vector<std::string>& roots,
                                                  const std::vector<std::string>& extensions,
                                                  bool strict);

// The image's bytes, at most `max_bytes` (a file that grows past the limit
// while it is read is refused too). Errors: those of resolve_allowed_image;
// "image exceeds the maximum size: maximum must be greater than zero";
// "image exceeds the maximum size: {max_bytes} bytes"; the OS text.
Result<std::string> fs_read_binary_file_sync(Env& env, const std::string& path,
                                             const std::vector<std::string>& roots,
                                             uint64_t max_bytes);

// Writes a new image inside the tracked folder; nothing is left behind when
// it fails. Errors: "network and device image paths are not allowed", the
// `..` rule, "only image files may be written here", "path escapes the
// tracked folder", "tracked root could not be resolved: {}", "file already
// exists", the OS text.
Result<void> fs_write_binary_file_sync(Env& env, const std::string& path, const std::string& bytes,
                                       const std::string& root);

}  // namespace app_lib::fs
