#include "fs/tree_scan.h"

#include <algorithm>
#include <cerrno>
#include <deque>

#include "core/error_code.h"
#include "fs/os_error.h"
#include "fs/path_rules.h"
#include "fs/scan_fingerprint.h"
#include "fs/stamps.h"
#include "fs/utf8.h"
#include "watch_filter/watch_filter.h"

namespace app_lib::fs {

namespace {

using watch_filter::Admission;
using watch_filter::EntryKind;

struct ScanTask {
  std::string path;      // as the walk reached it (platform bytes)
  std::string relative;  // root-relative, decoded; "" for the root
  uint32_t depth = 0;
  size_t parent_size = 0;  // `path` is its parent's path, then from name_at, the entry name
  size_t name_at = 0;
};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The name's extension against dotted entries, ignoring ASCII case; an
// entry without its dot never matches.
bool image_extension_matches(std::string_view name, const std::vector<std::string>& extensions) {
  auto ext = extension(name);
  if (!ext) return false;
  for (const auto& entry : extensions) {
    if (entry.empty() || entry[0] != '.' || entry.size() != ext->size() + 1) continue;
    bool same = true;
    for (size_t i = 0; i < ext->size() && same; ++i)
      same = ascii_lower((*ext)[i]) == ascii_lower(entry[i + 1]);
    if (same) return true;
  }
  return false;
}

EntryKind kind_of(Stat::Type type) {
  switch (type) {
    case Stat::Type::kRegular: return EntryKind::kRegularFile;
    case Stat::Type::kDirectory: return EntryKind::kDirectory;
    default: return EntryKind::kOther;
  }
}

class Walk {
 public:
  Walk(Env& env, const std::string& root, const ScanTreeConfig& config, const ScanProgressEmitter* emitter)
      : env_(env),
        fs_(env.file_system()),
        root_(root),
        config_(config),
        emitter_(emitter),
        filter_(watch_filter::WatchFilterConfig::from(config)) {}

  Result<ScanTreeResult> run() {
    if (has_parent_component(root_)) return Error(ErrorCode::kScanFailed, std::string(kParentRejected));

    const bool gitignore_for_fingerprint = config_.check_gitignore && config_.fingerprint;
    if (gitignore_for_fingerprint || config_.recent_images) {
      gitignore_ = take_gitignore_snapshot(fs_, root_);
      if (gitignore_for_fingerprint && gitignore_->state == GitignoreSnapshot::State::kUnknown)
        fingerprint_valid_ = false;
    }
    if (config_.recent_images) {
      out_.recent_images.emplace();
      out_.image_dirs.emplace();
    }
    last_report_ns_ = env_.now_monotonic_ns();

    queue_.push_back({root_, "", 0, 0, 0});
    while (!queue_.empty()) {
      ScanTask task = std::move(queue_.front());
      queue_.pop_front();
      if (config_.max_depth && task.depth >= *config_.max_depth) continue;
      if (out_.dirs_visited >= config_.dir_budget) {
        out_.truncated = true;
        queue_.clear();
        break;
      }
      if (auto failed = visit(task); !failed.ok()) return failed.error();
    }
    finish();
    return std::move(out_);
  }

 private:
  // One folder: list it, judge every entry in name order, close it. Fails
  // only for the root.
  Result<void> visit(const ScanTask& task) {
    const bool is_root = task.depth == 0;
    auto opened = is_root ? fs_.open_directory(task.path) : open_child(task);
    if (!opened.ok()) {
      if (is_root) return root_listing_error(opened.error());
      ++out_.unreadable_dirs;
      return Ok();
    }
    DirectoryStream& dir = *opened.value();
    ++out_.dirs_visited;

    std::vector<DirectoryEntry> entries;
    for (;;) {
      auto next = dir.next();
      if (!next.ok()) {
        if (is_root) return Error(ErrorCode::kRootUnreadable, os_error_text(next.error()));
        ++out_.unreadable_dirs;
        end_directory(task, false);
        return Ok();
      }
      if (!next.value()) break;
      entries.push_back(std::move(*next.value()));
    }

    if (!is_root) {
      out_.directory_paths.push_back(task.relative);
      // Platform metadata alone (".DS_Store", "._x", staging files) leaves a
      // folder empty for the page, whatever the filter would skip.
      bool empty = std::all_of(entries.begin(), entries.end(),
                               [](const DirectoryEntry& e) { return is_system_metadata_name(e.name); });
      if (empty) {
        out_.dirs.push_back(task.relative);
        if (config_.fingerprint) rows_.push_back({task.relative, true, 0, 0});
      }
    }

    // Sorted by the names' bytes; pointers, so no name is moved.
    std::vector<const DirectoryEntry*> sorted;
    sorted.reserve(entries.size());
    for (const auto& e : entries) sorted.push_back(&e);
    std::sort(sorted.begin(), sorted.end(),
              [](const DirectoryEntry* a, const DirectoryEntry* b) { return a->name < b->name; });
    const std::string dir_text = decode_utf8_lossy(task.path);
    bool holds_image = false;
    std::string decoded, relative;  // reused: most entries need no allocation
    for (const DirectoryEntry* listed : sorted) {
      const DirectoryEntry& entry = *listed;
      std::string_view name = entry.name;
      if (!is_valid_utf8(entry.name)) {
        decoded = decode_utf8_lossy(entry.name);
        name = decoded;
      }
      relative.clear();
      if (!is_root) {
        relative += task.relative;
        relative += '/';
      }
      relative += name;
      int type_error = 0;
      auto read_kind = [&]() -> std::optional<EntryKind> {
        auto type = entry_type(dir, entry);
        if (!type.ok()) {
          type_error = type.error();
          return std::nullopt;
        }
        return kind_of(type.value());
      };
      switch (watch_filter::admit_entry(filter_, relative, name, read_kind, true)) {
        case Admission::kStagingFile:
        case Admission::kOutsideHome:
        case Admission::kExcluded:
        case Admission::kIgnoredDirectory:
          continue;
        case Admission::kUnreadableType:
          if (is_root) return Error(ErrorCode::kRootUnreadable, os_error_text(type_error));
          ++out_.unreadable_dirs;
          end_directory(task, holds_image);
          return Ok();
        case Admission::kDirectory:
          if (config_.max_depth && task.depth + 1 >= *config_.max_depth) continue;
          // Queued folders count against the budget too, so the queue of a
          // huge tree never outgrows what could still be opened.
          if (queue_.size() + out_.dirs_visited >= config_.dir_budget) {
            out_.truncated = true;
            end_directory(task, holds_image);
            return Ok();
          }
          queue_.push_back(child_task(task, entry.name, relative));
          break;
        case Admission::kDocument:
          add_document(dir, entry, name, relative, dir_text);
          break;
        case Admission::kOtherFile:
          if (config_.recent_images && image_extension_matches(name, config_.recent_images->extensions)) {
            holds_image = true;
            add_image(dir, entry, name, relative);
          }
          break;
        case Admission::kOther:
          break;  // links are never followed; devices, sockets and pipes never count
      }
      progress_check();
    }
    end_directory(task, holds_image);
    return Ok();
  }

  static ScanTask child_task(const ScanTask& parent, const std::string& name, const std::string& relative) {
    ScanTask child{join_path(parent.path, name), relative, parent.depth + 1, parent.path.size(), 0};
    child.name_at = child.path.size() - name.size();
    return child;
  }

  // Siblings wait next to each other in the queue, so their parent is opened
  // once and each of them below it: no walk resolves a whole path per folder,
  // and a link put in a folder's place since the listing is not followed.
  SysResult<std::unique_ptr<DirectoryStream>> open_child(const ScanTask& task) {
    std::string_view parent(task.path.data(), task.parent_size);
    if (parent != parent_path_ || !parent_fd_.valid()) {
      parent_fd_.reset();
      parent_path_.assign(parent);
      if (auto fd = open_fd(fs_, parent_path_, kRead | kDirectory); fd.ok()) parent_fd_ = std::move(fd).value();
    }
    if (!parent_fd_.valid()) return fs_.open_directory(task.path);
    return fs_.open_directory_at(parent_fd_.get(), task.path.substr(task.name_at));
  }

  void add_document(DirectoryStream& dir, const DirectoryEntry& entry, std::string_view name,
                    const std::string& relative, const std::string& dir_text) {
    double mtime_ms = 0;
    auto st = dir.stat_entry(entry.name);
    if (!st.ok()) {
      if (config_.fingerprint) fingerprint_valid_ = false;
    } else {
      mtime_ms = modified_ms(st.value());
      if (config_.fingerprint) rows_.push_back({relative, false, st->size, modified_ns(st.value())});
    }
    out_.files.push_back({std::string(name), relative, mtime_ms, join_path(dir_text, name)});
  }

  void add_image(DirectoryStream& dir, const DirectoryEntry& entry, std::string_view name,
                 const std::string& relative) {
    auto st = dir.stat_entry(entry.name);
    if (!st.ok()) {
      if (config_.fingerprint) image_fingerprint_valid_ = false;
      return;
    }
    if (config_.fingerprint) image_rows_.push_back({relative, st->size, modified_ns(st.value())});
    const double mtime_ms = modified_ms(st.value());
    if (mtime_ms >= config_.recent_images->modified_since_ms)
      out_.recent_images->push_back(
          {std::string(name), relative, mtime_ms, file_version_stamp(st.value(), env_.now_wall_ns())});
  }

  void end_directory(const ScanTask& task, bool holds_image) {
    if (holds_image && !task.relative.empty() && config_.recent_images) out_.image_dirs->push_back(task.relative);
    progress_check();
  }

  void progress_check() {
    if (!config_.emit_progress) return;
    const int64_t now = env_.now_monotonic_ns();
    if (out_.dirs_visited - last_reported_dirs_ < kProgressDirectoryStep && now - last_report_ns_ < kProgressIntervalNs)
      return;
    if (emitter_) (*emitter_)({config_.scan_id, out_.dirs_visited, out_.files.size()});
    last_report_ns_ = now;
    last_reported_dirs_ = out_.dirs_visited;
  }

  // The root could not be listed: absent or not a folder, or there but
  // unreadable. The message is always the listing's own failure.
  Error root_listing_error(int err) {
    const std::string text = os_error_text(err);
    if (err == ENOENT) return Error(ErrorCode::kRootNotFound, text);
    auto st = fs_.stat(root_, true);
    if (!st.ok()) return Error(st.error() == ENOENT ? ErrorCode::kRootNotFound : ErrorCode::kRootUnreadable, text);
    return Error(st->is_directory() ? ErrorCode::kRootUnreadable : ErrorCode::kRootNotFound, text);
  }

  void finish() {
    const bool complete = !out_.truncated && out_.unreadable_dirs == 0;
    const bool known_gitignore = gitignore_ && gitignore_->state != GitignoreSnapshot::State::kUnknown;
    if (config_.fingerprint && fingerprint_valid_ && complete)
      out_.fingerprint = scan_fingerprint(root_, config_, std::move(rows_), gitignore_.value_or(GitignoreSnapshot{}));
    if (config_.fingerprint && config_.recent_images && image_fingerprint_valid_ && complete)
      out_.image_fingerprint = image_fingerprint(std::move(image_rows_), *gitignore_);
    if (known_gitignore) {
      if (config_.fingerprint && config_.check_gitignore) out_.gitignore_content = gitignore_->text;
      out_.image_gitignore_content = gitignore_->text;
    }
  }

  Env& env_;
  FileSystem& fs_;
  const std::string& root_;
  const ScanTreeConfig& config_;
  const ScanProgressEmitter* emitter_;
  const watch_filter::WatchFilterConfig filter_;

  std::deque<ScanTask> queue_;
  std::string parent_path_;  // the folder open as parent_fd_
  Fd parent_fd_;
  ScanTreeResult out_;
  std::optional<GitignoreSnapshot> gitignore_;
  std::vector<FingerprintEntry> rows_;
  std::vector<ImageFingerprintEntry> image_rows_;
  bool fingerprint_valid_ = true;
  bool image_fingerprint_valid_ = true;
  uint32_t last_reported_dirs_ = 0;
  int64_t last_report_ns_ = 0;
};

nlohmann::ordered_json strings_json(const std::vector<std::string>& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

}  // namespace

Result<ScanTreeResult> fs_scan_tree_sync(Env& env, const std::string& root, const ScanTreeConfig& config,
                                         const ScanProgressEmitter* emitter) {
  return Walk(env, root, config, emitter).run();
}

nlohmann::ordered_json recent_images_json(const std::vector<RecentImage>& images) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& image : images) {
    nlohmann::ordered_json row;
    row["name"] = image.name;
    row["path"] = image.path;
    row["mtimeMs"] = image.mtime_ms;
    row["version"] = image.version;
    out.push_back(std::move(row));
  }
  return out;
}

nlohmann::ordered_json scan_tree_result_json(const ScanTreeResult& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (r.fingerprint) out["fingerprint"] = *r.fingerprint;
  if (r.gitignore_content) out["gitignoreContent"] = *r.gitignore_content;
  if (r.image_gitignore_content) out["imageGitignoreContent"] = *r.image_gitignore_content;
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& f : r.files) {
    nlohmann::ordered_json row;
    row["name"] = f.name;
    row["path"] = f.path;
    row["mtimeMs"] = f.mtime_ms;
    row["absPath"] = f.abs_path;
    files.push_back(std::move(row));
  }
  out["files"] = std::move(files);
  if (r.recent_images) out["recentImages"] = recent_images_json(*r.recent_images);
  if (r.image_dirs) out["imageDirs"] = strings_json(*r.image_dirs);
  if (r.image_fingerprint) out["imageFingerprint"] = *r.image_fingerprint;
  out["dirs"] = strings_json(r.dirs);
  out["directoryPaths"] = strings_json(r.directory_paths);
  out["dirsVisited"] = r.dirs_visited;
  out["truncated"] = r.truncated;
  out["unreadableDirs"] = r.unreadable_dirs;
  return out;
}

nlohmann::ordered_json scan_error_json(const Error& error) {
  nlohmann::ordered_json out;
  out["error_type"] = std::string(error_code_wire(error.code()));
  out["message"] = error.detail();
  return out;
}

nlohmann::json scan_progress_json(const ScanProgress& p) {
  return {{"scanId", p.scan_id}, {"dirsVisited", p.dirs_visited}, {"filesFound", p.files_found}};
}

Result<ScanFingerprintResult> fs_scan_fingerprint_sync(Env& env, const std::string& root, ScanTreeConfig config) {
  config.emit_progress = false;
  config.fingerprint = true;
  auto scanned = fs_scan_tree_sync(env, root, config, nullptr);
  if (!scanned.ok()) return scanned.error();
  ScanTreeResult& r = scanned.value();
  return ScanFingerprintResult{std::move(r.fingerprint), std::move(r.image_gitignore_content),
                               std::move(r.recent_images), std::move(r.image_dirs),
                               std::move(r.image_fingerprint)};
}

nlohmann::ordered_json scan_fingerprint_result_json(const ScanFingerprintResult& r) {
  nlohmann::ordered_json out;
  out["fingerprint"] = r.fingerprint ? nlohmann::ordered_json(*r.fingerprint) : nlohmann::ordered_json(nullptr);
  if (r.image_gitignore_content) out["imageGitignoreContent"] = *r.image_gitignore_content;
  if (r.recent_images) out["recentImages"] = recent_images_json(*r.recent_images);
  if (r.image_dirs) out["imageDirs"] = strings_json(*r.image_dirs);
  if (r.image_fingerprint) out["imageFingerprint"] = *r.image_fingerprint;
  return out;
}

}  // namespace app_lib::fs
