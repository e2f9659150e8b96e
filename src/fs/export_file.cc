#include "fs/export_file.h"

#include <mutex>
#include <shared_mutex>

#include "core/log.h"
#include "fs/file_system.h"
#include "fs/locks.h"
#include "fs/os_error.h"
#include "fs/path_rules.h"
#include "fs/utf8.h"

namespace app_lib::fs {

namespace {

bool is_export_extension(const std::string& path) {
  auto ext = extension(path);
  if (!ext || !is_valid_utf8(*ext)) return false;
  std::string lower = *ext;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // A note's Markdown download, and a read-only data or HTML file's, go through the same
  // chosen-file road as the exports.
  for (const char* allowed : {"pdf", "docx", "md", "json", "yaml", "yml", "html", "htm"})
    if (lower == allowed) return true;
  return false;
}

}  // namespace

std::string export_staging_path(const std::string& target, int64_t process_id) {
  std::string name = file_name(target).value_or("") + "." + std::to_string(process_id) + ".plexport";
  return join_path(parent_path(target).value_or(""), name);
}

Result<void> fs_write_export_file_sync(Env& env, const std::string& path, const std::string& bytes) {
  FileSystem& fs = env.file_system();
  if (auto ok = reject_parent_components(path); !ok) return ok;
  if (!is_export_extension(path))
    return Error::invalid_argument("only exported documents may be written here (pdf, docx, md, json, yaml, yml, html, htm)");
  std::unique_lock lock(path_lock(path));

  const std::string staging = export_staging_path(path, fs.process_id());
  // Exclusive creation: a file already at the staging name is not ours, so
  // it is neither written through nor removed.
  auto created = open_fd(fs, staging, kWrite | kCreate | kExclusive, 0666);
  if (!created.ok()) return os_error(created.error(), path);
  Fd out = std::move(created).value();
  int err = 0;
  if (auto w = write_all(fs, out.get(), bytes, 0); !w.ok()) err = w.error();
  else if (auto s = fs.sync(out.get()); !s.ok()) err = s.error();
  out.reset();
  if (err == 0) {
    if (auto r = fs.rename(staging, path); !r.ok()) err = r.error();
  }
  if (err != 0) {
    (void)fs.unlink(staging);
    return os_error(err, path);
  }
  // The replacement survives a power cut only once the directory is flushed.
  bool synced = false;
  if (auto dir = open_fd(fs, parent_or_dot(path), kRead | kDirectory); dir.ok())
    synced = fs.sync(dir->get()).ok();
  if (!synced)
    log::warn("app_lib::fs", "[fs] export writer replaced the file but could not sync its directory");
  return Ok();
}

}  // namespace app_lib::fs
