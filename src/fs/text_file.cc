#include "fs/text_file.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <shared_mutex>

#include "core/log.h"
#include "fs/file_ops.h"
#include "fs/locks.h"
#include "fs/open_regular.h"
#include "fs/os_error.h"
#include "fs/path_rules.h"
#include "fs/stamps.h"
#include "fs/utf8.h"

namespace app_lib::fs {

namespace {

constexpr std::string_view kLogTarget = "app_lib::fs";
constexpr size_t kReasonCount = 9;

std::array<std::atomic<bool>, kReasonCount> g_reason_logged{};
std::atomic<bool> g_no_dir_lock_logged{false};

void log_in_place_once(InPlaceReason reason) {
  if (g_reason_logged[static_cast<size_t>(reason)].exchange(true)) return;
  log::warn(kLogTarget, "[fs] local text save uses in-place compatibility branch: " +
                            std::string(in_place_reason_text(reason)));
}

bool same_status(const Stat& a, const Stat& b) {
  return a.mtime_sec == b.mtime_sec && a.mtime_nsec == b.mtime_nsec && a.size == b.size;
}

bool copyable_xattr(const std::string& name) {
  // Labels of security modules (security.*) and trusted.* need privileges to
  // set and belong to the volume, not the note; copying them would refuse
  // every save and push it into the in-place branch.
  return name.rfind("user.", 0) == 0 || name == "system.posix_acl_access" ||
         name == "system.posix_acl_default";
}

SysResult<void> copy_xattrs(FileSystem& fs, int from, int to) {
  auto names = fs.list_xattrs(from);
  if (!names.ok()) {
    // A volume without attributes has none to keep.
    if (names.error() == EOPNOTSUPP) return sys_ok();
    return SysError{names.error()};
  }
  for (const auto& name : names.value()) {
    if (!copyable_xattr(name)) continue;
    auto value = fs.get_xattr(from, name);
    if (!value.ok()) {
      if (value.error() == ENODATA) continue;  // removed meanwhile
      return SysError{value.error()};
    }
    if (auto set = fs.set_xattr(to, name, value.value()); !set.ok()) return set;
  }
  return sys_ok();
}

StagedOutcome replaced(double ms) { return {StagedOutcome::Kind::kReplaced, ms, {}, {}}; }
StagedOutcome fall_back(InPlaceReason reason) { return {StagedOutcome::Kind::kFallBack, 0, reason, {}}; }
StagedOutcome failed(int err) {
  return {StagedOutcome::Kind::kFailed, 0, {}, os_error_text(err)};
}
// A refusal falls back to writing in place; anything else fails the save.
StagedOutcome refused_or_failed(int err, InPlaceReason reason) {
  return is_refusal(err) ? fall_back(reason) : failed(err);
}

Result<double> in_place_for(FileSystem& fs, const std::string& path, std::string_view content,
                            InPlaceReason reason) {
  log_in_place_once(reason);
  return write_text_in_place(fs, path, content);
}

// The in-place write of an existing file, made survivable: a crash part way
// through it leaves the note torn, so the whole new text is written and
// flushed to the staging sibling first and removed only once the note's own
// bytes are flushed. A folder that refuses the copy still gets the in-place
// write (there is no other way to save there); any other failure of the copy
// fails the save before the note is touched.
// REQUIRES: the path lock, the directory mutex and (where available) the
// cross-process lock of the note's folder are held.
Result<double> in_place_kept_for(FileSystem& fs, const std::string& path, std::string_view content,
                                 InPlaceReason reason) {
  log_in_place_once(reason);
  const std::string copy = staging_path(path);
  (void)fs.unlink(copy);  // a leftover of an earlier crash; missing is normal
  bool kept = false;
  if (auto created = open_fd(fs, copy, kWrite | kCreate | kExclusive, 0600); created.ok()) {
    SysResult<void> done = write_all(fs, created->get(), content, 0);
    if (done.ok()) done = full_sync(fs, created->get());
    created->reset();
    if (!done.ok()) {
      (void)fs.unlink(copy);
      return os_error(done.error(), path);
    }
    // The copy's name must outlast a power cut as well as its bytes.
    if (auto dir = open_fd(fs, parent_or_dot(path), kRead | kDirectory); dir.ok())
      (void)full_sync(fs, dir->get());  // best effort: the bytes are already safe from a kill
    kept = true;
  } else if (!is_refusal(created.error()) && created.error() != EEXIST) {
    // EEXIST: an old copy that could not be removed holds the name.
    return os_error(created.error(), path);
  }
  auto written = write_text_in_place(fs, path, content);
  // Only a flushed note makes the copy redundant; after any failure it stays
  // (hidden, and removed by the next save, move, rename or trash).
  if (kept && written.ok()) (void)fs.unlink(copy);
  return written;
}

// The parent folder's two locks, for the steps that create or replace
// entries in it. Fails only when another process holds the folder.
class FolderLocks {
 public:
  FolderLocks(FileSystem& fs, const std::string& path) : guard_(directory_lock(path)) {
    auto locked = lock_parent_directory(fs, path);
    if (locked.ok()) {
      handle_ = std::move(locked).value();
    } else if (locked.error() == EWOULDBLOCK) {
      busy_ = true;
    } else if (!g_no_dir_lock_logged.exchange(true)) {
      log::warn(kLogTarget, "[fs] local text save continues without cross-process directory lock");
    }
  }
  bool busy() const { return busy_; }

 private:
  std::lock_guard<std::mutex> guard_;
  Fd handle_;
  bool busy_ = false;
};

// Saves over an existing entry that is not a symbolic link.
Result<double> save_existing(FileSystem& fs, const std::string& path, const Stat& link_status,
                             std::string_view content) {
  using R = InPlaceReason;
  if (!link_status.is_regular()) return in_place_for(fs, path, content, R::kNonRegularFile);
  Stat target;
  {
    // Opening for writing proves permission: a read-only note fails here untouched.
    auto fd = open_fd(fs, path, kWrite | kNonBlock | kNoFollow);
    if (!fd.ok()) return os_error(fd.error(), path);
    auto st = fs.fstat(fd->get());
    if (!st.ok()) {
      if (!is_refusal(st.error())) return os_error(st.error(), path);
    } else {
      target = st.value();
    }
    if (!st.ok() || !target.is_regular()) {
      // Without a usable status nothing can be staged; a non-regular file has
      // no bytes worth keeping a copy of.
      return in_place_for(fs, path, content, st.ok() ? R::kNonRegularFile : R::kMetadataPreservationRefused);
    }
  }

  FolderLocks locks(fs, path);
  if (locks.busy()) return os_error(EWOULDBLOCK, path);
  // Replacing the file would split hard links apart or take another owner's
  // file over; only an in-place write keeps either.
  if (target.nlink >= 2) return in_place_kept_for(fs, path, content, R::kMultipleHardLinks);
  if (target.uid != fs.effective_uid()) return in_place_kept_for(fs, path, content, R::kDifferentOwner);

  const std::string staging = staging_path(path);
  StagedOutcome outcome = write_text_staged(fs, path, target, staging, content);
  (void)fs.unlink(staging);
  switch (outcome.kind) {
    case StagedOutcome::Kind::kReplaced: return outcome.mtime_ms;
    case StagedOutcome::Kind::kFailed: return Error::io(outcome.message, path);
    case StagedOutcome::Kind::kFallBack: break;
  }
  return in_place_kept_for(fs, path, content, outcome.reason);
}

Error too_large_text() { return Error::invalid_argument(std::string(kTextFileTooLarge)); }

}  // namespace

std::string_view in_place_reason_text(InPlaceReason reason) {
  switch (reason) {
    case InPlaceReason::kMissingTarget: return "missing target";
    case InPlaceReason::kSymbolicLink: return "symbolic link";
    case InPlaceReason::kNonRegularFile: return "non-regular file";
    case InPlaceReason::kMultipleHardLinks: return "multiple hard links";
    case InPlaceReason::kDifferentOwner: return "different Unix owner";
    case InPlaceReason::kStagingOrphanRemovalRefused: return "staging orphan removal refused";
    case InPlaceReason::kStagingCreationRefused: return "staging creation refused";
    case InPlaceReason::kMetadataPreservationRefused: return "metadata preservation refused";
    case InPlaceReason::kReplacementRefused:
      return "replacement refused after bounded retry where applicable";
  }
  return "";
}

void reset_text_save_log_flags() {
  for (auto& flag : g_reason_logged) flag = false;
  g_no_dir_lock_logged = false;
}

SysResult<void> full_sync(FileSystem& fs, int fd) { return fs.sync(fd); }

Result<TextFileRead> read_text_file_limited(Env& env, const std::string& path,
                                            std::optional<uint64_t> limit) {
  FileSystem& fs = env.file_system();
  if (auto ok = reject_parent_components(path); !ok) return ok.error();
  std::shared_lock lock(path_lock(path));

  auto opened = open_regular_for_reading(fs, path);
  if (!opened.ok()) {
    if (opened.error().is_not_found() && names_undecodable_entry(fs, path))
      return Error::path_rejected(std::string(kNameNotUtf8), path);
    return opened.error();
  }
  const int fd = opened->fd.get();
  Stat before = opened->stat, after;
  const bool search_limit = limit && *limit <= kTextFileMaxBytes;
  const uint64_t cap = search_limit ? *limit : kTextFileMaxBytes;
  auto too_large = [&](uint64_t observed) {
    if (search_limit)
      return Error::invalid_argument("file exceeds search read byte limit; observed " +
                                     std::to_string(observed) + " bytes");
    return Error::invalid_argument(std::string(kTextFileTooLarge));
  };
  // A file already known to be too large is refused without reading it.
  if (!search_limit && before.size > cap) return too_large(before.size);
  std::string bytes;
  bool stable = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Reading one byte past the limit tells "exactly at the limit" from "over it".
    auto got = read_all(fs, fd, 0, cap + 1);
    if (!got.ok()) return os_error(got.error(), path);
    bytes = std::move(got).value();
    if (bytes.size() > cap) return too_large(bytes.size());
    auto st = fs.fstat(fd);
    if (!st.ok()) return os_error(st.error(), path);
    after = st.value();
    stable = same_status(before, after);
    if (stable) break;
    before = after;
  }
  TextFileRead out;
  out.content = decode_utf8_lossy(bytes);
  out.lossy = out.content.find("\xEF\xBF\xBD") != std::string::npos;
  out.hash = content_hash(out.content);
  out.mtime_ms = modified_ms(after);
  out.stable = stable;
  return out;
}

Result<TextFileRead> fs_read_text_file_sync(Env& env, const std::string& path) {
  return read_text_file_limited(env, path, std::nullopt);
}

StagedOutcome write_text_staged(FileSystem& fs, const std::string& target, const Stat& target_stat,
                                const std::string& staging, std::string_view content) {
  using R = InPlaceReason;
  if (auto gone = fs.unlink(staging); !gone.ok() && gone.error() != ENOENT)
    return refused_or_failed(gone.error(), R::kStagingOrphanRemovalRefused);

  const uint32_t mode = target_stat.mode & 07777;
  auto created = open_fd(fs, staging, kWrite | kCreate | kExclusive, mode);
  if (!created.ok()) return refused_or_failed(created.error(), R::kStagingCreationRefused);
  Fd out = std::move(created).value();

  // Group, permission bits (explicitly, so the umask has no say), then the
  // attributes and access-control list. Linux cannot set a creation time.
  auto staged_stat = fs.fstat(out.get());
  if (!staged_stat.ok()) return refused_or_failed(staged_stat.error(), R::kMetadataPreservationRefused);
  if (staged_stat->gid != target_stat.gid) {
    if (auto r = fs.set_group(out.get(), target_stat.gid); !r.ok())
      return refused_or_failed(r.error(), R::kMetadataPreservationRefused);
  }
  if (auto r = fs.set_mode(out.get(), mode); !r.ok())
    return refused_or_failed(r.error(), R::kMetadataPreservationRefused);
  {
    auto source = open_fd(fs, target, kRead | kNonBlock | kNoFollow);
    if (!source.ok()) return refused_or_failed(source.error(), R::kMetadataPreservationRefused);
    if (auto r = copy_xattrs(fs, source->get(), out.get()); !r.ok())
      return refused_or_failed(r.error(), R::kMetadataPreservationRefused);
  }

  if (auto w = write_all(fs, out.get(), content, 0); !w.ok()) return failed(w.error());
  if (auto s = full_sync(fs, out.get()); !s.ok()) return failed(s.error());
  auto final_stat = fs.fstat(out.get());
  if (!final_stat.ok()) return refused_or_failed(final_stat.error(), R::kMetadataPreservationRefused);
  const double ms = modified_ms(final_stat.value());
  out.reset();

  if (auto r = fs.rename(staging, target); !r.ok())
    return refused_or_failed(r.error(), R::kReplacementRefused);

  // The rename is durable only once the directory is; the file itself is
  // already replaced, so a failure here is reported but is not a failure.
  bool dir_synced = false;
  if (auto dir = open_fd(fs, parent_or_dot(target), kRead | kDirectory); dir.ok())
    dir_synced = full_sync(fs, dir->get()).ok();
  if (!dir_synced)
    log::warn(kLogTarget, "[fs] local text save replaced the file but could not sync its directory");
  return replaced(ms);
}

Result<double> write_text_in_place(FileSystem& fs, const std::string& path, std::string_view content) {
  // Knowing whether this call created the file lets a failure remove it
  // instead of leaving an empty or partial new file behind.
  bool created = true;
  auto opened = open_fd(fs, path, kRead | kWrite | kCreate | kExclusive | kNonBlock, 0666);
  if (!opened.ok() && opened.error() == EEXIST) {
    created = false;
    opened = open_fd(fs, path, kRead | kWrite | kCreate | kNonBlock, 0666);
  }
  bool readable = true;
  if (!opened.ok() && opened.error() == EACCES && !created) {
    readable = false;  // write-only file: its old bytes cannot be kept
    opened = open_fd(fs, path, kWrite | kCreate | kNonBlock, 0666);
  }
  if (!opened.ok()) return os_error(opened.error(), path);
  Fd fd = std::move(opened).value();

  auto st = fs.fstat(fd.get());
  if (!st.ok()) return os_error(st.error(), path);
  const bool regular = st->is_regular();
  std::optional<std::string> previous;
  if (regular && readable && !created) {
    auto old = read_all(fs, fd.get(), 0);
    if (!old.ok()) return os_error(old.error(), path);
    previous = std::move(old).value();
  }
  // No truncation first: until the new bytes are all written the file's
  // length and tail are the old ones, and a failure puts the old bytes back.
  auto restore = [&] {
    if (created) {
      fd.reset();
      (void)fs.unlink(path);
    } else if (previous) {
      if (write_all(fs, fd.get(), *previous, 0).ok()) (void)fs.truncate(fd.get(), previous->size());
    }
  };
  if (auto w = write_all(fs, fd.get(), content, regular ? 0 : -1); !w.ok()) {
    restore();
    return os_error(w.error(), path);
  }
  if (regular) {
    if (auto t = fs.truncate(fd.get(), content.size()); !t.ok()) {
      restore();
      return os_error(t.error(), path);
    }
  }
  if (auto s = full_sync(fs, fd.get()); !s.ok()) {
    return Error::io("File bytes were written, but durability could not be confirmed: " +
                     os_error_text(s.error()));
  }
  auto after = fs.fstat(fd.get());
  if (!after.ok()) return os_error(after.error(), path);
  return modified_ms(after.value());
}

Result<double> fs_write_text_file_sync(Env& env, const std::string& path, const std::string& content) {
  using R = InPlaceReason;
  FileSystem& fs = env.file_system();
  if (auto ok = reject_parent_components(path); !ok) return ok.error();
  if (content.size() > kTextFileMaxBytes) return too_large_text();
  std::unique_lock path_guard(path_lock(path));

  auto link_status = fs.stat(path, false);
  if (!link_status.ok()) {
    if (link_status.error() != ENOENT) return os_error(link_status.error(), path);
    if (names_undecodable_entry(fs, path)) return Error::path_rejected(std::string(kNameNotUtf8), path);
    return in_place_for(fs, path, content, R::kMissingTarget);
  }
  if (!link_status->is_symlink()) return save_existing(fs, path, link_status.value(), content);

  // A symbolic link: replace what it finally points to, in that file's own
  // folder, and the link, untouched, goes on naming the new file.
  auto resolved = fs.canonicalize(path);
  if (!resolved.ok()) {
    // A dangling link: writing through it creates its target.
    if (resolved.error() == ENOENT) return in_place_for(fs, path, content, R::kSymbolicLink);
    return os_error(resolved.error(), path);
  }
  auto target_status = fs.stat(resolved.value(), false);
  if (!target_status.ok()) return os_error(target_status.error(), path);
  return save_existing(fs, resolved.value(), target_status.value(), content);
}

Result<double> fs_create_text_file_sync(Env& env, const std::string& path,
                                        const std::string& content,
                                        const std::optional<std::string>& root) {
  FileSystem& fs = env.file_system();
  if (auto ok = reject_parent_components(path); !ok) return ok.error();
  if (content.size() > kTextFileMaxBytes) return too_large_text();
  if (root) {
    auto parent = parent_path(path);
    if (!parent) return Error::path_rejected(std::string(kEscapesTrackedFolder));
    if (auto inside = ensure_inside_tracked_root(fs, *parent, *root); !inside) return inside.error();
  }
  if (names_undecodable_entry(fs, path)) return Error::path_rejected(std::string(kNameNotUtf8), path);
  double mtime_ms = 0;
  auto made = write_new_file_staged(fs, path, [&](int out) -> Result<void> {
    if (auto w = write_all(fs, out, content, 0); !w.ok()) return os_error(w.error(), path);
    // The rename that follows keeps the file's time.
    auto st = fs.fstat(out);
    if (!st.ok()) return os_error(st.error(), path);
    mtime_ms = modified_ms(st.value());
    return Ok();
  });
  if (!made.ok()) return made.error();
  return mtime_ms;
}

void to_json(nlohmann::ordered_json& out, const TextFileRead& read) {
  out = {{"content", read.content},
         {"mtime_ms", read.mtime_ms},
         {"stable", read.stable},
         {"hash", read.hash},
         {"lossy", read.lossy}};
}

}  // namespace app_lib::fs
