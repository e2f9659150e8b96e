/*
 * Finds image files under a set of root directories, reads them within a size limit and writes new
 * ones. resolve_image does the lookup for reading: it judges the path as given, then its canonical
 * form on disk, then compares that form with each root. The two public resolvers are thin wrappers
 * that choose the extension list and strictness. Reading continues from the canonical path that
 * the lookup returned, while writing checks the parent directory, as the target itself need not
 * exist yet.
 */
#include "fs/binary_file.h"

#include <cerrno>

#include "fs/file_ops.h"
#include "fs/open_regular.h"
#include "fs/os_error.h"
#include "fs/path_rules.h"

namespace app_lib::fs {

namespace {

constexpr std::string_view kNotImage = "only image files may be resolved as assets";

// Folds only A to Z, independent of locale; all other bytes, including those of UTF-8 letters,
// must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// List entries need their leading dot: ".png" matches "photo.PNG", but "png" does not. A path
// without an extension never matches.
bool has_listed_extension(std::string_view path, const std::vector<std::string>& extensions) {
  auto ext = extension(path);
  if (!ext) return false;
  for (const auto& wanted : extensions)
    if (ascii_iequals("." + *ext, wanted)) return true;
  return false;
}

// The path below `base` ("a/b.png"), on the comparison forms; none unless the
// path starts with the base followed by "/".
std::optional<std::string> relative_to(std::string_view path, std::string_view base) {
  std::string p = unc_display_form(comparison_form(path));
  std::string b = unc_display_form(comparison_form(base));
  while (!b.empty() && b.back() == '/') b.pop_back();
  // Exactly one slash ends the base, so "/pics" does not match "/pics2/a.png". A path equal to the
  // base gives none, since nothing would be left below it.
  b += '/';
  if (p.size() <= b.size() || p.compare(0, b.size(), b) != 0) return std::nullopt;
  return p.substr(b.size());
}

// The last field stays false for a refusal. It is true where a file system call on the image
// failed with something other than ENOENT, or where a root could not be resolved and no other root
// matched.
ImageLookup refusal(std::string message) { return {std::nullopt, std::move(message), false}; }

// A null extensions pointer skips the parent-component check and the list, but is_image_path
// applies either way. The path and name checks run before the first file system call, so a path
// they refuse is not looked up on disk.
ImageLookup resolve_image(FileSystem& fs, const std::string& path, const std::vector<std::string>& roots,
                          const std::vector<std::string>* extensions, bool strict) {
  if (extensions) {
    if (auto ok = reject_parent_components(path); !ok) return refusal(ok.error().detail());
  }
  if (auto ok = ensure_local_image_path(path, roots, extensions && strict); !ok)
    return refusal(ok.error().detail());
  auto name_ok = [&](std::string_view p) {
    return is_image_path(p) && (!extensions || has_listed_extension(p, *extensions));
  };
  if (!name_ok(path)) return refusal(std::string(kNotImage));
  // The loop below would also end in a refusal, but with a message that blames the path instead of
  // the missing roots.
  if (roots.empty()) return refusal("no allowed directories configured for image resolution");

  auto canonical = fs.canonicalize(path);
  if (!canonical.ok()) {
    return {std::nullopt, "image not found: " + os_error_text(canonical.error()),
            canonical.error() != ENOENT};
  }
  // The name is tested again because a link can change it: "a.png" pointing at "notes.txt" passes
  // the first test and fails here.
  if (!name_ok(canonical.value())) return refusal(std::string(kNotImage));
  auto st = fs.stat(canonical.value(), true);
  if (!st.ok()) return {std::nullopt, "could not inspect image: " + os_error_text(st.error()), st.error() != ENOENT};
  if (!st->is_regular()) return refusal("only regular image files may be resolved as assets");

  // A root that cannot be resolved does not end the search. Its error is reported only if no other
  // root holds the image, and the last such error wins.
  int root_error = 0;
  for (const auto& root : roots) {
    auto canonical_root = fs.canonicalize(root);
    if (!canonical_root.ok()) {
      root_error = canonical_root.error();
      continue;
    }
    // Both sides are canonical, so a root that is itself a link still matches the files below its
    // target.
    if (!path_starts_with(canonical.value(), canonical_root.value())) continue;
    if (strict) {
      // Through this root only when the caller spelled the image the way the
      // disk does: no link inside the root, no other letter case.
      auto disk = relative_to(canonical.value(), canonical_root.value());
      // The caller may spell the path through the root as configured or through its canonical
      // form. If root "/r" links to "/data", then "/r/a.png" and "/data/a.png" both give "a.png".
      // A link "/r/b.png" to that file gives "b.png" against "a.png" on disk, so this root is
      // passed over.
      auto given = relative_to(path, root);
      if (!given) given = relative_to(path, canonical_root.value());
      if (!disk || !given || *disk != *given) continue;
    }
    return {ResolvedImage{std::move(canonical).value(), st.value()}, {}, false};
  }
  if (root_error != 0)
    return {std::nullopt, "could not inspect an allowed image directory: " + os_error_text(root_error), true};
  return refusal("path escapes the allowed image directories");
}

}  // namespace

// Turns every failed lookup, file system errors included, into a rejected path that carries the
// caller's spelling.
Result<std::string> resolve_allowed_image(FileSystem& fs, const std::string& path,
                                          const std::vector<std::string>& roots) {
  ImageLookup found = resolve_image(fs, path, roots, nullptr, false);
  if (!found.image) return Error::path_rejected(found.message, path);
  return found.image->path;
}

ImageLookup resolve_allowed_image_with_extensions(FileSystem& fs, const std::string& path,
                                                  const std::vector<std::string>& roots,
                                                  const std::vector<std::string>& extensions,
                                                  bool strict) {
  return resolve_image(fs, path, roots, &extensions, strict);
}

Result<std::string> fs_read_binary_file_sync(Env& env, const std::string& path,
                                             const std::vector<std::string>& roots,
                                             uint64_t max_bytes) {
  FileSystem& fs = env.file_system();
  auto canonical = resolve_allowed_image(fs, path, roots);
  if (!canonical.ok()) return canonical.error();
  // Tested after the lookup, so a bad path is reported ahead of a zero limit.
  if (max_bytes == 0)
    return Error::invalid_argument("image exceeds the maximum size: maximum must be greater than zero");
  const Error too_big = Error::invalid_argument("image exceeds the maximum size: " +
                                                std::to_string(max_bytes) + " bytes");
  auto st = fs.stat(canonical.value(), true);
  if (!st.ok()) return os_error(st.error(), path);
  // Refuses a large file before it is opened; the size check after reading covers growth since
  // then.
  if (st->size > max_bytes) return too_big;
  auto opened = open_regular_for_reading(fs, canonical.value());
  if (!opened.ok()) return opened.error();
  // One byte past the limit: a file that grew since its status was taken
  // is refused rather than read whole.
  const uint64_t cap = max_bytes < UINT64_MAX ? max_bytes + 1 : UINT64_MAX;
  auto bytes = read_all(fs, opened->fd.get(), 0, cap);
  if (!bytes.ok()) return os_error(bytes.error(), path);
  if (bytes->size() > max_bytes) return too_big;
  return std::move(bytes).value();
}

Result<void> fs_write_binary_file_sync(Env& env, const std::string& path, const std::string& bytes,
                                       const std::string& root) {
  FileSystem& fs = env.file_system();
  // These checks and the name test look only at the path and come before the file system is used.
  if (auto ok = ensure_local_image_path(path, {root}, false); !ok) return ok;
  if (auto ok = reject_parent_components(path); !ok) return ok;
  if (!is_image_path(path)) return Error::invalid_argument("only image files may be written here");
  auto parent = parent_path(path);
  if (!parent) return Error::path_rejected(std::string(kEscapesTrackedFolder));
  // Checks the directory that will receive the file, which unlike the target must already be there
  // to be examined.
  if (auto ok = ensure_inside_tracked_root(fs, *parent, root); !ok) return ok;
  // The callback fills the descriptor it is handed, starting at offset 0. A failed write is
  // reported under the path the caller asked for.
  return write_new_file_staged(fs, path, [&](int out) -> Result<void> {
    if (auto w = write_all(fs, out, bytes, 0); !w.ok()) return os_error(w.error(), path);
    return Ok();
  });
}

}  // namespace app_lib::fs
