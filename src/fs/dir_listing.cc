/*
 * Lists one folder as rows of name, kind, time and, for images, a version stamp. With a tracked
 * root, the path is checked and made canonical before anything is opened, and the listing then
 * uses that canonical path. Entries are read one at a time from the open stream, staging files are
 * dropped, and an error from the stream ends the call without a partial list.
 */
#include "fs/dir_listing.h"

#include "fs/os_error.h"
#include "fs/path_rules.h"
#include "fs/stamps.h"
#include "fs/utf8.h"

namespace app_lib::fs {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The extension (after the last "."; a name's leading dot starts no
// extension), valid UTF-8, equals a dotted entry without its dot, ignoring
// ASCII case.
bool has_image_extension(std::string_view raw_name, const std::vector<std::string>& extensions) {
  auto found = extension(raw_name);
  if (!found || !is_valid_utf8(*found)) return false;
  std::string_view ext = *found;
  for (const auto& entry : extensions) {
    // An entry must carry its dot to match: ".png" has four characters against the three of "png",
    // while an entry "png" is skipped.
    if (entry.empty() || entry[0] != '.' || entry.size() != ext.size() + 1) continue;
    bool same = true;
    for (size_t i = 0; i < ext.size() && same; ++i) same = ascii_lower(ext[i]) == ascii_lower(entry[i + 1]);
    if (same) return true;
  }
  return false;
}

}  // namespace

Result<std::vector<DirEntryInfo>> fs_read_dir_sync(Env& env, const std::string& path,
                                                   const std::optional<std::string>& tracked_root,
                                                   const std::optional<std::vector<std::string>>& image_extensions) {
  FileSystem& fs = env.file_system();
  if (auto ok = reject_parent_components(path); !ok) return ok.error();
  std::string target = path;
  if (tracked_root) {
    if (auto ok = ensure_local_image_path(path, {*tracked_root}, false); !ok) return ok.error();
    auto canonical = fs.canonicalize(path);
    if (!canonical.ok()) return os_error(canonical.error(), path);
    // From here on the resolved path is used, so the folder that is opened is the one the
    // containment check below judged.
    target = std::move(canonical).value();
    if (auto ok = ensure_inside_tracked_root(fs, target, *tracked_root); !ok) return ok.error();
  }
  auto opened = fs.open_directory(target);
  if (!opened.ok()) return os_error(opened.error(), target);
  // Only a reference; the stream belongs to the result above, which has to stay alive for the
  // whole loop.
  DirectoryStream& dir = *opened.value();

  std::vector<DirEntryInfo> out;
  for (;;) {
    auto next = dir.next();
    if (!next.ok()) return os_error(next.error(), target);
    // An empty value marks the end of the folder, as distinct from an error.
    if (!next.value()) break;
    const DirectoryEntry& entry = *next.value();
    DirEntryInfo info;
    // Decoding may replace invalid bytes, so this name is for display; the lookups below use the
    // raw one.
    info.name = decode_utf8_lossy(entry.name);
    if (is_staging_file_name(info.name)) continue;
    auto type = entry_type(dir, entry);
    if (!type.ok()) return os_error(type.error(), target);
    // An entry that is neither a folder nor a regular file leaves both flags false and is still
    // listed.
    info.is_dir = type.value() == Stat::Type::kDirectory;
    info.is_file = type.value() == Stat::Type::kRegular;
    if (info.is_file) {
      // A file that vanished or cannot be read since the listing is still
      // listed, with time 0 and no image stamp.
      auto st = dir.stat_entry(entry.name);
      info.mtime_ms = st.ok() ? modified_ms(st.value()) : 0.0;
      if (st.ok() && image_extensions && has_image_extension(entry.name, *image_extensions))
        info.image_version = file_version_stamp(st.value(), env.now_wall_ns());
    }
    out.push_back(std::move(info));
  }
  return out;
}

void to_json(nlohmann::ordered_json& row, const DirEntryInfo& e) {
  row["name"] = e.name;
  row["is_dir"] = e.is_dir;
  row["is_file"] = e.is_file;
  row["mtime_ms"] = e.mtime_ms;
  // The key is left out, not set to null, when there is no stamp.
  if (e.image_version) row["image_version"] = *e.image_version;
}

}  // namespace app_lib::fs
