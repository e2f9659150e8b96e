#include "fs/tree_scan.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

#include "core/error_code.h"
#include "core/json_writer.h"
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

bool ascii_ends_with_lower(std::string_view name, std::string_view suffix) {
  if (suffix.size() > name.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i)
    if (ascii_lower(name[name.size() - suffix.size() + i]) != ascii_lower(suffix[i])) return false;
  return true;
}

// One folder's listing, read (on any thread) before the walk judges it.
struct Listed {
  struct Item {
    DirectoryEntry entry;
    std::optional<Stat::Type> type;
    int type_error = 0;
    std::optional<Stat> stat;  // read when the entry may be a document or an image
    int stat_error = 0;
  };
  bool done = false;
  int open_error = 0;
  int read_error = 0;  // reading an entry failed: the items are dropped
  std::vector<Item> items;  // in name byte order
  // Listed on the walk's own thread: kept open, and types and statuses are
  // read as the judging asks for them, in its order.
  std::unique_ptr<DirectoryStream> dir;
};

// A folder opened below its parent: siblings are listed one after another,
// so the parent is opened once for all of them.
struct ParentCache {
  std::string path;
  Fd fd;
};

// Levels of the walk with at least this many folders are listed on several
// threads; smaller ones are not worth starting them.
constexpr size_t kParallelFromDirs = 8;
constexpr unsigned kMaxListingThreads = 8;
constexpr size_t kListingChunk = 8;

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

    // Breadth first, a level at a time: the folders of a level are listed
    // ahead (in parallel when there are many), then judged in queue order,
    // so the answer, the budget and the limits are those of a one-by-one
    // walk.
    std::vector<ScanTask> level;
    level.push_back({root_, "", 0, 0, 0});
    while (!level.empty()) {
      // Every task of a level has the same depth.
      if (config_.max_depth && level.front().depth >= *config_.max_depth) break;
      std::vector<Listed> listed(level.size());
      const size_t budget_left = config_.dir_budget > out_.dirs_visited ? config_.dir_budget - out_.dirs_visited : 0;
      list_ahead(level, listed, std::min(level.size(), static_cast<size_t>(budget_left)));
      next_level_.clear();
      for (size_t i = 0; i < level.size(); ++i) {
        if (out_.dirs_visited >= config_.dir_budget) {
          out_.truncated = true;
          next_level_.clear();
          break;
        }
        if (!listed[i].done) listed[i] = list_directory(level[i], sequential_parent_, false);
        waiting_in_level_ = level.size() - i - 1;
        if (auto failed = visit(level[i], listed[i]); !failed.ok()) return failed.error();
        listed[i] = Listed{};
      }
      level.swap(next_level_);
    }
    finish();
    return std::move(out_);
  }

 private:
  // Lists the first `count` folders of `level` on several threads when the
  // level is large; the rest are listed when the walk reaches them.
  void list_ahead(const std::vector<ScanTask>& level, std::vector<Listed>& listed, size_t count) {
    if (count < kParallelFromDirs) return;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = static_cast<unsigned>(
        std::min<size_t>({cores, kMaxListingThreads, (count + kListingChunk - 1) / kListingChunk}));
    std::atomic<size_t> next{0};
    std::mutex failure_mu;
    std::exception_ptr failure;
    auto work = [&] {
      ParentCache parent;
      try {
        for (;;) {
          const size_t start = next.fetch_add(kListingChunk);
          if (start >= count) return;
          for (size_t i = start; i < std::min(count, start + kListingChunk); ++i)
            listed[i] = list_directory(level[i], parent, true);
        }
      } catch (...) {
        std::lock_guard lock(failure_mu);
        if (!failure) failure = std::current_exception();
      }
    };
    {
      std::vector<std::jthread> pool;
      for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
      work();
    }
    if (failure) std::rethrow_exception(failure);
  }

  // Whether a regular file's status may be needed: its name ends with a
  // tracked or an image extension (in any case). The filter decides later;
  // this only has to include every name it could admit.
  bool may_need_status(std::string_view name) const {
    for (unsigned char c : name)
      if (c >= 0x80) return true;  // the filter lower-cases beyond ASCII
    for (const auto& ext : config_.tracked_extensions)
      if (ascii_ends_with_lower(name, ext)) return true;
    if (config_.recent_images)
      for (const auto& ext : config_.recent_images->extensions)
        if (ascii_ends_with_lower(name, ext)) return true;
    return false;
  }

  // Opens and reads one folder and sorts its entries. Ahead of the judging
  // (`ahead`), it also reads the types and statuses the judging will ask for
  // and closes the folder; otherwise it keeps the folder open for them. Safe
  // on any thread.
  Listed list_directory(const ScanTask& task, ParentCache& parent, bool ahead) {
    Listed out;
    out.done = true;
    auto opened = task.depth == 0 ? fs_.open_directory(task.path) : open_child(task, parent);
    if (!opened.ok()) {
      out.open_error = opened.error();
      return out;
    }
    DirectoryStream& dir = *opened.value();
    for (;;) {
      auto next = dir.next();
      if (!next.ok()) {
        out.read_error = next.error();
        out.items.clear();
        return out;
      }
      if (!next.value()) break;
      out.items.emplace_back();
      out.items.back().entry = std::move(*next.value());
    }
    std::sort(out.items.begin(), out.items.end(),
              [](const Listed::Item& a, const Listed::Item& b) { return a.entry.name < b.entry.name; });
    if (!ahead) {
      out.dir = std::move(opened).value();
      return out;
    }
    for (auto& item : out.items) {
      if (item.entry.type) {
        item.type = item.entry.type;
      } else {
        auto st = dir.stat_entry(item.entry.name);
        if (!st.ok()) {
          item.type_error = st.error();
          continue;
        }
        item.type = st->type;
        item.stat = st.value();
      }
      if (*item.type != Stat::Type::kRegular || item.stat || !may_need_status(item.entry.name)) continue;
      auto st = dir.stat_entry(item.entry.name);
      if (st.ok()) item.stat = st.value();
      else item.stat_error = st.error();
    }
    return out;
  }

  // One folder: judge every listed entry in name order. Fails only for the
  // root.
  Result<void> visit(const ScanTask& task, Listed& listed) {
    const bool is_root = task.depth == 0;
    if (listed.open_error) {
      if (is_root) return root_listing_error(listed.open_error);
      ++out_.unreadable_dirs;
      return Ok();
    }
    ++out_.dirs_visited;
    if (listed.read_error) {
      if (is_root) return Error(ErrorCode::kRootUnreadable, os_error_text(listed.read_error));
      ++out_.unreadable_dirs;
      end_directory(task, false);
      return Ok();
    }

    if (!is_root) {
      out_.directory_paths.push_back(task.relative);
      // Platform metadata alone (".DS_Store", "._x", staging files) leaves a
      // folder empty for the page, whatever the filter would skip.
      bool empty = std::all_of(listed.items.begin(), listed.items.end(),
                               [](const Listed::Item& e) { return is_system_metadata_name(e.entry.name); });
      if (empty) {
        out_.dirs.push_back(task.relative);
        if (config_.fingerprint) rows_.push_back({task.relative, true, 0, 0});
      }
    }

    const std::string dir_text = decode_utf8_lossy(task.path);
    bool holds_image = false;
    std::string decoded, relative;  // reused: most entries need no allocation
    for (Listed::Item& item : listed.items) {
      const DirectoryEntry& entry = item.entry;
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
        if (!item.type && !item.type_error && listed.dir) {
          auto type = entry_type(*listed.dir, entry);
          if (type.ok()) item.type = type.value();
          else item.type_error = type.error();
        }
        if (!item.type) {
          type_error = item.type_error;
          return std::nullopt;
        }
        return kind_of(*item.type);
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
          if (waiting_in_level_ + next_level_.size() + out_.dirs_visited >= config_.dir_budget) {
            out_.truncated = true;
            end_directory(task, holds_image);
            return Ok();
          }
          next_level_.push_back(child_task(task, entry.name, relative));
          break;
        case Admission::kDocument:
          add_document(task, listed, item, name, relative, dir_text);
          break;
        case Admission::kOtherFile:
          if (config_.recent_images && image_extension_matches(name, config_.recent_images->extensions)) {
            holds_image = true;
            add_image(task, listed, item, name, relative);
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
  SysResult<std::unique_ptr<DirectoryStream>> open_child(const ScanTask& task, ParentCache& cache) {
    std::string_view parent(task.path.data(), task.parent_size);
    if (parent != cache.path || !cache.fd.valid()) {
      cache.fd.reset();
      cache.path.assign(parent);
      if (auto fd = open_fd(fs_, cache.path, kRead | kDirectory); fd.ok()) cache.fd = std::move(fd).value();
    }
    if (!cache.fd.valid()) return fs_.open_directory(task.path);
    return fs_.open_directory_at(cache.fd.get(), task.path.substr(task.name_at));
  }

  // The status read with the listing, or read now: below the open folder,
  // or by path for a file the quick test let through unread.
  SysResult<Stat> status_of(const ScanTask& task, const Listed& listed, const Listed::Item& item) {
    if (item.stat) return *item.stat;
    if (item.stat_error) return SysError{item.stat_error};
    if (listed.dir) return listed.dir->stat_entry(item.entry.name);
    return fs_.stat(join_path(task.path, item.entry.name), false);
  }

  void add_document(const ScanTask& task, const Listed& listed, const Listed::Item& item, std::string_view name,
                    const std::string& relative, const std::string& dir_text) {
    double mtime_ms = 0;
    auto st = status_of(task, listed, item);
    if (!st.ok()) {
      if (config_.fingerprint) fingerprint_valid_ = false;
    } else {
      mtime_ms = modified_ms(st.value());
      if (config_.fingerprint) rows_.push_back({relative, false, st->size, modified_ns(st.value())});
    }
    out_.files.push_back({std::string(name), relative, mtime_ms, join_path(dir_text, name)});
  }

  void add_image(const ScanTask& task, const Listed& listed, const Listed::Item& item, std::string_view name,
                 const std::string& relative) {
    auto st = status_of(task, listed, item);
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

  std::vector<ScanTask> next_level_;
  size_t waiting_in_level_ = 0;  // tasks of this level after the one judged
  ParentCache sequential_parent_;
  ScanTreeResult out_;
  std::optional<GitignoreSnapshot> gitignore_;
  std::vector<FingerprintEntry> rows_;
  std::vector<ImageFingerprintEntry> image_rows_;
  bool fingerprint_valid_ = true;
  bool image_fingerprint_valid_ = true;
  uint32_t last_reported_dirs_ = 0;
  int64_t last_report_ns_ = 0;
};

void write_strings(JsonTextWriter& w, std::string_view key, const std::vector<std::string>& list) {
  w.key(key);
  w.open('[');
  for (const auto& s : list) w.string(s);
  w.close(']');
}

}  // namespace

Result<ScanTreeResult> fs_scan_tree_sync(Env& env, const std::string& root, const ScanTreeConfig& config,
                                         const ScanProgressEmitter* emitter) {
  return Walk(env, root, config, emitter).run();
}

void to_json(nlohmann::ordered_json& row, const ScannedFile& f) {
  row["name"] = f.name;
  row["path"] = f.path;
  row["mtimeMs"] = f.mtime_ms;
  row["absPath"] = f.abs_path;
}

void to_json(nlohmann::ordered_json& row, const RecentImage& image) {
  row["name"] = image.name;
  row["path"] = image.path;
  row["mtimeMs"] = image.mtime_ms;
  row["version"] = image.version;
}

void to_json(nlohmann::ordered_json& out, const ScanTreeResult& r) {
  out = nlohmann::ordered_json::object();
  if (r.fingerprint) out["fingerprint"] = *r.fingerprint;
  if (r.gitignore_content) out["gitignoreContent"] = *r.gitignore_content;
  if (r.image_gitignore_content) out["imageGitignoreContent"] = *r.image_gitignore_content;
  out["files"] = r.files;
  if (r.recent_images) out["recentImages"] = *r.recent_images;
  if (r.image_dirs) out["imageDirs"] = *r.image_dirs;
  if (r.image_fingerprint) out["imageFingerprint"] = *r.image_fingerprint;
  out["dirs"] = r.dirs;
  out["directoryPaths"] = r.directory_paths;
  out["dirsVisited"] = r.dirs_visited;
  out["truncated"] = r.truncated;
  out["unreadableDirs"] = r.unreadable_dirs;
}

std::string scan_tree_result_text(const ScanTreeResult& r) {
  size_t estimate = 256;
  for (const auto& f : r.files) estimate += 64 + f.name.size() + f.path.size() + f.abs_path.size();
  for (const auto& d : r.directory_paths) estimate += 4 + d.size();
  JsonTextWriter w(estimate);
  w.open('{');
  if (r.fingerprint) w.field("fingerprint", std::string_view(*r.fingerprint));
  if (r.gitignore_content) w.field("gitignoreContent", std::string_view(*r.gitignore_content));
  if (r.image_gitignore_content) w.field("imageGitignoreContent", std::string_view(*r.image_gitignore_content));
  w.key("files");
  w.open('[');
  for (const auto& f : r.files) {
    w.open('{');
    w.field("name", std::string_view(f.name));
    w.field("path", std::string_view(f.path));
    w.field("mtimeMs", f.mtime_ms);
    w.field("absPath", std::string_view(f.abs_path));
    w.close('}');
  }
  w.close(']');
  if (r.recent_images) {
    w.key("recentImages");
    w.open('[');
    for (const auto& image : *r.recent_images) {
      w.open('{');
      w.field("name", std::string_view(image.name));
      w.field("path", std::string_view(image.path));
      w.field("mtimeMs", image.mtime_ms);
      w.field("version", std::string_view(image.version));
      w.close('}');
    }
    w.close(']');
  }
  if (r.image_dirs) write_strings(w, "imageDirs", *r.image_dirs);
  if (r.image_fingerprint) w.field("imageFingerprint", std::string_view(*r.image_fingerprint));
  write_strings(w, "dirs", r.dirs);
  write_strings(w, "directoryPaths", r.directory_paths);
  w.field("dirsVisited", uint64_t{r.dirs_visited});
  w.field("truncated", r.truncated);
  w.field("unreadableDirs", uint64_t{r.unreadable_dirs});
  w.close('}');
  return w.take();
}

void to_json(nlohmann::ordered_json& out, const ScanProgress& p) {
  out = {{"scanId", p.scan_id}, {"dirsVisited", p.dirs_visited}, {"filesFound", p.files_found}};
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

void to_json(nlohmann::ordered_json& out, const ScanFingerprintResult& r) {
  out["fingerprint"] = r.fingerprint;
  if (r.image_gitignore_content) out["imageGitignoreContent"] = *r.image_gitignore_content;
  if (r.recent_images) out["recentImages"] = *r.recent_images;
  if (r.image_dirs) out["imageDirs"] = *r.image_dirs;
  if (r.image_fingerprint) out["imageFingerprint"] = *r.image_fingerprint;
}

}  // namespace app_lib::fs
