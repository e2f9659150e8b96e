/*
 * Moves, renames, copies, trashes and creates files and folders, and answers whether paths exist
 * and what their canonical form is. The operations share one pattern: refuse bad paths by their
 * text, check the type and, where a root is given, the containment, and then act. Moves and
 * renames end in rename_exclusive, which never replaces an existing entry; a copy goes through
 * write_new_file_staged and ends there too. File moves and renames hold the path lock of the
 * source from before their checks to the end, while a copy holds the directory lock of its
 * destination.
 */
#include "fs/file_ops.h"

#include <cerrno>
#include <mutex>
#include <shared_mutex>

#include "fs/locks.h"
#include "fs/os_error.h"
#include "fs/path_rules.h"
#include "fs/stamps.h"
#include "fs/utf8.h"

namespace app_lib::fs {

namespace {

Error rejected(std::string_view message) { return Error::path_rejected(std::string(message)); }
Error exists_error(std::string_view message) {
  return Error(ErrorCode::kAlreadyExists, std::string(message));
}

// Gives a root that cannot be resolved its own wording, so the caller can tell it from a failure
// on the path itself.
Error root_unresolved(int err) {
  return Error::path_rejected("tracked root could not be resolved: " + os_error_text(err));
}

// Rejects `..` in each path, in order.
Result<void> reject_parents(std::initializer_list<const std::string*> paths) {
  // Stops at the first offending path, so with two bad paths the error concerns the source, which
  // the callers list first.
  for (const auto* p : paths)
    if (auto ok = reject_parent_components(*p); !ok) return ok;
  return Ok();
}

// The guard applied to the parent of `path` (for entries that are created
// or moved): a path without a parent is refused with `no_parent_message`.
Result<void> parent_inside(FileSystem& fs, const std::string& path, const std::string& root,
                           std::string_view no_parent_message) {
  auto parent = parent_path(path);
  if (!parent) return rejected(no_parent_message);
  // The parent is checked because the entry itself may not exist yet.
  return ensure_inside_tracked_root(fs, *parent, root);
}

// Compares the parents by the paths alone, without asking the file system: /a/x to /a/y passes,
// /a/x to /b/x is refused. Two paths that both lack a parent count as being in the same place.
Result<void> same_directory(const std::string& from, const std::string& to) {
  auto pf = parent_path(from), pt = parent_path(to);
  bool same = (!pf && !pt) || (pf && pt && same_path(*pf, *pt));
  if (same) return Ok();
  return Error::invalid_argument(
      "rename rejected: source and target must be in the same directory (source parent " +
      debug_path(pf) + ", target parent " + debug_path(pt) + ")");
}

// The errors taken to mean that the volume has no exclusive rename. EINVAL can have other causes
// too, but for files the link fallback is just as strict about an existing target.
bool unsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// Tries the deepest folder first and climbs only on ENOENT. With /a present and /a/b/c wanted,
// mkdir of c fails, the recursive call makes /a/b, and the second mkdir makes c. Folders made on
// the way stay when a later step fails.
Result<void> create_dir_all(FileSystem& fs, const std::string& path) {
  if (path.empty()) return Ok();
  auto is_dir = [&](const std::string& p) {
    auto st = fs.stat(p, true);
    return st.ok() && st->is_directory();
  };
  auto made = fs.mkdir(path, 0777);
  if (made.ok()) return Ok();
  if (made.error() != ENOENT) {
    // Covers a folder that already exists, whatever error mkdir chose for it; a file at that name
    // still fails.
    if (is_dir(path)) return Ok();
    return os_error(made.error(), path);
  }
  auto parent = parent_path(path);
  if (!parent) return Error::io("failed to create whole tree", path);
  if (auto up = create_dir_all(fs, *parent); !up) return up;
  made = fs.mkdir(path, 0777);
  // Another process may have made the folder between the two calls, which counts as success.
  if (made.ok() || is_dir(path)) return Ok();
  return os_error(made.error(), path);
}

}  // namespace

// Moves an entry without ever replacing one at the target. The exclusive rename is tried first;
// where the volume lacks it, a file goes by link and unlink, and a folder fails with the system
// error. Callers check the target earlier for a quick answer, but the refusal here is the one that
// holds when an entry appears in between.
Result<void> rename_exclusive(FileSystem& fs, const std::string& from, const std::string& to,
                              std::string_view exists_message, bool is_directory) {
  // System calls read a path up to its first NUL, so a longer string would act on a different,
  // shorter name.
  if (from.find('\0') != std::string::npos || to.find('\0') != std::string::npos)
    return Error::invalid_argument("move rejected: path contains an interior NUL byte");
  auto renamed = fs.rename_noreplace(from, to);
  if (renamed.ok()) return Ok();
  const int err = renamed.error();
  if (err == EEXIST) return exists_error(exists_message);
  if (!unsupported(err)) return os_error(err, from);
  // No exclusive rename on this volume. An ordinary rename could replace an
  // entry that appeared since the checks; link() never replaces, so files
  // move by link + unlink, and folders, which cannot be linked, are refused.
  if (is_directory) return os_error(err, from);
  // From here until the unlink both names lead to the same file, so a stop in between loses no
  // content.
  if (auto linked = fs.link(from, to); !linked.ok()) {
    if (linked.error() == EEXIST) return exists_error(exists_message);
    return os_error(linked.error(), from);
  }
  // When the old name cannot be removed, the new one is taken back, so a failed move does not
  // leave the file under two names.
  if (auto unlinked = fs.unlink(from); !unlinked.ok()) {
    (void)fs.unlink(to);
    return os_error(unlinked.error(), from);
  }
  return Ok();
}

// Creates a file that appears under its name only when complete. The directory lock is held
// throughout, because the staging name follows from the destination and two writers would
// otherwise share it. The callback receives a borrowed descriptor, which it must not close.
Result<void> write_new_file_staged(FileSystem& fs, const std::string& dest, const FillFn& fill) {
  std::lock_guard dir_guard(directory_lock(dest));
  // Saves filling a file that could not be placed anyway. The exclusive rename below still decides
  // if the name is taken meanwhile.
  if (fs.stat(dest, false).ok()) return exists_error(kFileExists);
  const std::string staging = staging_path(dest);
  // A leftover of an interrupted save or copy of this name; missing is normal.
  (void)fs.unlink(staging);
  // Exclusive creation ensures that the bytes go into a new file, not into something that appeared
  // at the staging name after the unlink.
  auto created = open_fd(fs, staging, kWrite | kCreate | kExclusive, 0666);
  if (!created.ok()) return os_error(created.error(), dest);
  Fd out = std::move(created).value();

  Result<void> result = fill(out.get());
  if (result.ok()) {
    // Flushed before the rename, so the name never points at missing bytes.
    if (auto s = fs.sync(out.get()); !s.ok()) result = os_error(s.error(), dest);
  }
  out.reset();
  if (result.ok()) result = rename_exclusive(fs, staging, dest, kFileExists, false);
  // After a successful rename the staging name is gone, so cleanup is needed only on failure. It
  // covers a failed fill, flush or rename alike.
  if (!result.ok()) (void)fs.unlink(staging);
  return result;
}

// Moves a folder between two places that may have different roots, each parent being checked
// against its own root. The order matters: the parent checks come before the parent of the target
// is used, and the rename comes last.
Result<void> fs_move_dir_sync(Env& env, const std::string& from, const std::string& to,
                              const std::string& from_root, const std::string& to_root) {
  FileSystem& fs = env.file_system();
  if (auto ok = reject_parents({&from, &to}); !ok) return ok;
  // Caught by comparing the strings, before the existence check could report the source itself as
  // an entry in the way.
  if (from == to) return Error::invalid_argument("move rejected: target is the source");
  auto st = fs.stat(from, false);
  if (!st.ok()) return os_error(st.error(), from);
  if (!st->is_directory()) return Error::invalid_argument("move rejected: source is not a directory");
  if (auto ok = parent_inside(fs, from, from_root, "path has no parent directory"); !ok) return ok;
  if (auto ok = parent_inside(fs, to, to_root, "path has no parent directory"); !ok) return ok;
  // Compares canonical forms, so a link in either path cannot hide the overlap. Moving /r/a to
  // /r/a/b/a is refused because the target's parent /r/a/b starts with /r/a. The value() call is
  // sound here, as a target without a parent was refused above.
  auto canonical_from = fs.canonicalize(from);
  auto canonical_to_parent = fs.canonicalize(parent_path(to).value());
  if (canonical_from.ok() && canonical_to_parent.ok() &&
      path_starts_with(canonical_to_parent.value(), canonical_from.value())) {
    return Error::invalid_argument("move rejected: cannot move a folder into its own descendant");
  }
  if (fs.stat(to, false).ok()) return exists_error(kDirectoryExists);
  // Passing true for a directory rules out the link fallback, since folders cannot be hard-linked.
  return rename_exclusive(fs, from, to, kDirectoryExists, true);
}

Result<double> fs_move_file_sync(Env& env, const std::string& from, const std::string& to,
                                 const std::string& from_root, const std::string& to_root) {
  FileSystem& fs = env.file_system();
  // Taken before the checks, so other work under the same path lock cannot change the source
  // between its check and the move.
  std::unique_lock lock(path_lock(from));
  if (auto ok = reject_parents({&from, &to}); !ok) return ok.error();
  if (from == to) return Error::invalid_argument("move rejected: target is the source");
  auto st = fs.stat(from, false);
  if (!st.ok()) return os_error(st.error(), from);
  if (!st->is_regular()) return Error::invalid_argument("move rejected: source is not a regular file");
  if (auto ok = parent_inside(fs, from, from_root, "path has no parent directory"); !ok)
    return ok.error();
  if (auto ok = parent_inside(fs, to, to_root, "path has no parent directory"); !ok) return ok.error();
  if (fs.stat(to, false).ok()) return exists_error(kFileExists);
  if (auto moved = rename_exclusive(fs, from, to, kFileExists, false); !moved) return moved.error();
  // A leftover staging file belongs to the old name, which no longer has a file. It is removed
  // only after the move has succeeded.
  remove_staging_sibling(fs, from);
  // The move stands even if this status fails; the error then means only that the new time could
  // not be read.
  auto moved_stat = fs.stat(to, true);
  if (!moved_stat.ok()) return os_error(moved_stat.error(), to);
  return modified_ms(moved_stat.value());
}

// Renames a folder within its parent, under a tracked root. Unlike a move it takes one root, and
// it refuses the root folder itself, which must keep its name.
Result<void> fs_rename_dir_sync(Env& env, const std::string& from, const std::string& to,
                                const std::string& root) {
  FileSystem& fs = env.file_system();
  if (auto ok = reject_parents({&from, &to}); !ok) return ok;
  if (auto ok = same_directory(from, to); !ok) return ok;
  if (!file_name(to)) return Error::invalid_argument("rename rejected: target has no file name");
  if (from == to) return Error::invalid_argument("rename rejected: target is the source");
  auto st = fs.stat(from, true);
  if (!st.ok()) return os_error(st.error(), from);
  if (!st->is_directory()) return Error::invalid_argument("rename rejected: source is not a directory");
  auto canonical_root = fs.canonicalize(root);
  if (!canonical_root.ok()) return root_unresolved(canonical_root.error());
  auto canonical_from = fs.canonicalize(from);
  if (!canonical_from.ok()) return os_error(canonical_from.error(), from);
  // Canonical forms are compared, so the root is recognised even when it is spelled through a
  // link.
  if (same_path(canonical_root.value(), canonical_from.value()))
    return Error::invalid_argument("rename rejected: the tracked root itself cannot be renamed");
  if (auto ok = ensure_inside_tracked_root(fs, to, root); !ok) return ok;
  if (fs.stat(to, false).ok()) return exists_error(kDirectoryExists);
  return rename_exclusive(fs, from, to, kDirectoryExists, true);
}

// Takes no root, because a rename stays in the folder where the file already is. The source has no
// status check of its own: when it is missing, the rename reports the system error. Returns the
// modification time under the new name, in milliseconds.
Result<double> fs_rename_file_sync(Env& env, const std::string& from, const std::string& to) {
  FileSystem& fs = env.file_system();
  std::unique_lock lock(path_lock(from));
  if (auto ok = reject_parents({&from, &to}); !ok) return ok.error();
  if (auto ok = same_directory(from, to); !ok) return ok.error();
  if (!file_name(to)) return Error::invalid_argument("rename rejected: target has no file name");
  if (from == to) return Error::invalid_argument("rename rejected: target is the source");
  if (fs.stat(to, false).ok()) return exists_error(kFileExists);
  if (auto renamed = rename_exclusive(fs, from, to, kFileExists, false); !renamed)
    return renamed.error();
  remove_staging_sibling(fs, from);
  auto st = fs.stat(to, true);
  if (!st.ok()) return os_error(st.error(), to);
  return modified_ms(st.value());
}

// Copies an image into the tracked folder without replacing anything. The source may lie outside
// the root, but its name, its resolved name and its type are checked; the destination's parent
// must lie inside.
Result<void> fs_copy_file_sync(Env& env, const std::string& src, const std::string& dest,
                               const std::string& root) {
  FileSystem& fs = env.file_system();
  if (auto ok = ensure_local_image_path(dest, {root}, false); !ok) return ok;
  if (auto ok = reject_parents({&src, &dest}); !ok) return ok;
  const Error not_image = Error::invalid_argument("only image files may be copied here");
  if (!is_image_path(src) || !is_image_path(dest)) return not_image;
  auto canonical = fs.canonicalize(src);
  if (!canonical.ok()) return os_error(canonical.error(), src);
  // The resolved name is tested as well, so a link called cover.png that leads to notes.txt is
  // refused.
  if (!is_image_path(canonical.value())) return not_image;
  const Error not_regular = Error::invalid_argument("only regular image files may be copied");
  auto st = fs.stat(canonical.value(), true);
  if (!st.ok()) return os_error(st.error(), src);
  if (!st->is_regular()) return not_regular;
  if (auto ok = parent_inside(fs, dest, root, kEscapesTrackedFolder); !ok) return ok;

  // Opens the resolved path, and without blocking, since a FIFO put there after the status check
  // would otherwise hold up the open.
  auto in = open_fd(fs, canonical.value(), kRead | kNonBlock);
  if (!in.ok()) return os_error(in.error(), src);
  // Asks the open descriptor again, because the path may have come to name something else since
  // the check above. From here on the type is known for the very file being read.
  if (auto opened = fs.fstat(in->get()); !opened.ok() || !opened->is_regular()) {
    if (!opened.ok()) return os_error(opened.error(), src);
    return not_regular;
  }
  return write_new_file_staged(fs, dest, [&](int out) -> Result<void> {
    char buf[8192];
    // Reads and writes at the same explicit offset until a read returns zero. A file of 20000
    // bytes takes reads of 8192, 8192 and 3616, then the empty one. Read errors are reported
    // against the source, write errors against the destination.
    for (int64_t offset = 0;;) {
      auto n = fs.read(in->get(), buf, sizeof buf, offset);
      if (!n.ok()) return os_error(n.error(), src);
      if (n.value() == 0) return Ok();
      if (auto w = write_all(fs, out, std::string_view(buf, n.value()), offset); !w.ok())
        return os_error(w.error(), dest);
      // Advances by what was read, not by the buffer size, so a short read leaves no gap.
      offset += static_cast<int64_t>(n.value());
    }
  });
}

Result<void> fs_trash_dir_sync(Env& env, const std::string& path, const std::string& root) {
  FileSystem& fs = env.file_system();
  if (auto ok = reject_parent_components(path); !ok) return ok;
  auto st = fs.stat(path, true);
  if (!st.ok()) return os_error(st.error(), path);
  if (!st->is_directory())
    return Error::invalid_argument("trash rejected: only a directory may be trashed with fs_trash_dir");
  auto canonical_root = fs.canonicalize(root);
  if (!canonical_root.ok()) return root_unresolved(canonical_root.error());
  // The canonical form serves the two checks below; the trash call receives the path as given.
  auto canonical = fs.canonicalize(path);
  if (!canonical.ok()) return os_error(canonical.error(), path);
  // Needs its own test, as the root also starts with itself and would pass the containment check.
  if (same_path(canonical.value(), canonical_root.value()))
    return Error::invalid_argument("trash rejected: the tracked root itself cannot be trashed");
  if (!path_starts_with(canonical.value(), canonical_root.value())) return rejected(kEscapesTrackedFolder);
  return fs.trash(path);
}

Result<void> fs_trash_file_sync(Env& env, const std::string& path) {
  FileSystem& fs = env.file_system();
  if (auto ok = reject_parent_components(path); !ok) return ok;
  auto st = fs.stat(path, true);
  if (!st.ok()) return os_error(st.error(), path);
  if (!st->is_regular())
    return Error::invalid_argument("trash rejected: only regular files may be moved to the Trash");
  // The staging sibling is cleared only once the file is in the Trash; after a failure both stay
  // as they were. The path lock covers just that cleanup.
  if (auto trashed = fs.trash(path); !trashed) return trashed;
  std::unique_lock lock(path_lock(path));
  remove_staging_sibling(fs, path);
  return Ok();
}

// Without a root the path is not tied to any folder, but the other two checks still apply. They
// run before the first mkdir, so a refused path leaves no folders behind.
Result<void> fs_create_dir_all_sync(Env& env, const std::string& path,
                                    const std::optional<std::string>& root) {
  FileSystem& fs = env.file_system();
  if (auto ok = reject_parent_components(path); !ok) return ok;
  if (root) {
    if (auto ok = ensure_inside_tracked_root(fs, path, *root); !ok) return ok;
  }
  if (names_undecodable_entry(fs, path)) return Error::path_rejected(std::string(kNameNotUtf8), path);
  return create_dir_all(fs, path);
}

// Has two modes. With existing_directory the path must resolve and be a folder; otherwise a
// missing tail is allowed, so a file still to be created can be given its canonical name.
Result<std::string> fs_canonicalize_sync(Env& env, const std::string& path, bool existing_directory) {
  FileSystem& fs = env.file_system();
  if (auto ok = reject_parent_components(path); !ok) return ok.error();
  std::string canonical;
  if (existing_directory) {
    auto c = fs.canonicalize(path);
    if (!c.ok()) return os_error(c.error(), path);
    auto st = fs.stat(c.value(), true);
    if (!st.ok()) return os_error(st.error(), path);
    if (!st->is_directory()) return Error::invalid_argument("path is not a directory");
    canonical = std::move(c).value();
  } else {
    auto c = canonical_with_missing_tail(fs, path);
    if (!c) return Error::io("path could not be canonicalized", path);
    canonical = std::move(*c);
  }
  // The result is refused, not repaired, since an altered name would lead to a different entry or
  // to none.
  if (!is_valid_utf8(canonical)) return Error::io("path could not be canonicalized: not valid UTF-8", path);
  return canonical;
}

// Answers in the order of the paths, one value for each. The first path that cannot be judged ends
// the call with its error, and no partial answers are returned.
Result<std::vector<bool>> fs_canonical_files_present_sync(Env& env,
                                                          const std::vector<std::string>& paths) {
  std::vector<bool> present;
  present.reserve(paths.size());
  for (const auto& path : paths) {
    auto exists = fs_file_exists_sync(env, path);
    if (!exists.ok()) return exists.error();
    if (!exists.value()) {
      present.push_back(false);
      continue;
    }
    auto canonical = fs_canonicalize_sync(env, path, false);
    if (!canonical.ok()) return canonical.error();
    // True only when the file is present under its canonical spelling. If alias links to real,
    // /r/alias/x.md gives false although the file exists.
    present.push_back(comparison_form(canonical.value()) == comparison_form(path));
  }
  return present;
}

// Gives false instead of an error for a path with a parent component and for any failed status, so
// false can also mean that access was denied.
Result<bool> fs_path_exists_sync(Env& env, const std::string& path) {
  if (has_parent_component(path)) return false;
  return env.file_system().stat(path, true).ok();
}

namespace {

// Stricter than fs_path_exists_sync: ENOENT alone counts as absent, and other failures, such as a
// denied folder, are returned as errors. An entry of another type gives false.
Result<bool> exists_as(Env& env, const std::string& path, Stat::Type type) {
  if (auto ok = reject_parent_components(path); !ok) return ok.error();
  auto st = env.file_system().stat(path, true);
  if (st.ok()) return st->type == type;
  if (st.error() == ENOENT) return false;
  return os_error(st.error(), path);
}

}  // namespace

Result<bool> fs_dir_exists_sync(Env& env, const std::string& path) {
  return exists_as(env, path, Stat::Type::kDirectory);
}

Result<bool> fs_file_exists_sync(Env& env, const std::string& path) {
  return exists_as(env, path, Stat::Type::kRegular);
}

}  // namespace app_lib::fs
