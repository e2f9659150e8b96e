/*
 * Sorts the paths of one watch event into the lists of an FsChange, mostly by name and event type
 * and with few disk probes. filtered_change() first settles rescans and root rules, then
 * classifies each path as content, image or dropped. A dropped path can still cause its parent
 * folder to be reported. The filter is const, yet its known-empty set is shared state that this
 * code shrinks, so calls with the same filter affect one another.
 */
#include "watcher/change.h"

#include <algorithm>

#include "fs/path_rules.h"

namespace app_lib::watcher {

namespace wf = watch_filter;

namespace {

std::string valid_text(const std::string& path) {
  // Paths travel as JSON text; a stray byte must not fail the whole batch.
  auto dumped = nlohmann::json(path).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The dump replaces each invalid UTF-8 sequence with U+FFFD, and parsing gives the plain string
  // back. Valid names come out unchanged.
  return nlohmann::json::parse(dumped).get<std::string>();
}

// The part of `path` below `root` ("" for the root itself), or none.
std::optional<std::string_view> relative_to(std::string_view path, std::string_view root) {
  if (path == root) return std::string_view();
  std::string_view base = root;
  // Without its slash the root "/" becomes an empty base, so "/a" still yields "a".
  if (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // The separator check keeps "/work/ab" out of the root "/work/a". The root with a trailing slash
  // has no part below it and yields none.
  if (path.size() <= base.size() + 1 || path.substr(0, base.size()) != base || path[base.size()] != '/')
    return std::nullopt;
  return path.substr(base.size() + 1);
}

// Ignored folder names apply inside the tracked folder only: a folder that
// itself lives under a "build" or "dist" folder must still report changes.
bool ignored(std::string_view path, std::string_view root, const wf::WatchFilterConfig& filter) {
  // A path outside the root has no relative part, so the whole path is tested.
  auto rel = relative_to(path, root);
  return wf::is_ignored_dir_path(rel ? *rel : path, filter);
}

// Gives "/a" for "/a/b", "/" for "/a" and an empty string for a name without a slash.
std::string parent_of(std::string_view path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool is_directory(fs::FileSystem& files, const std::string& path) {
  auto st = files.stat(path, true);
  return st.ok() && st->type == fs::Stat::Type::kDirectory;
}

bool exists(fs::FileSystem& files, const std::string& path) { return files.stat(path, false).ok(); }

// Every entry is platform metadata (an empty folder too); an unreadable
// listing counts as not empty.
bool directory_holds_only_metadata(fs::FileSystem& files, const std::string& dir) {
  auto stream = files.open_directory(dir);
  if (!stream.ok()) return false;
  for (;;) {
    auto entry = (*stream)->next();
    if (!entry.ok()) return false;
    // An empty entry marks the end of the listing, reached only if no other name turned up.
    if (!*entry) return true;
    if (!fs::is_system_metadata_name((*entry)->name)) return false;
  }
}

void add_unique(std::vector<std::string>& list, const std::string& path) {
  if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const FsChange& c) {
  // An ordered_json object keeps insertion order, so the order of these statements is the order in
  // the payload.
  j["folderId"] = c.folder_id;
  j["kind"] = c.kind;
  j["paths"] = c.paths;
  j["assetPaths"] = c.asset_paths;
  j["directoryPaths"] = c.directory_paths;
  j["contentParentPaths"] = c.content_parent_paths;
}

std::optional<std::string_view> last_path_segment(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  // The result is a view into the argument and must not outlive it. "/a/b//" gives "b", and "/"
  // gives none.
  if (path.empty()) return std::nullopt;
  auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::optional<FsChange> filtered_change(const WatchEvent& event, const std::string& root,
                                        const wf::WatchFilterConfig& filter, const std::string& folder_id,
                                        fs::FileSystem& files) {
  FsChange out;
  out.folder_id = folder_id;
  const EventKind k = event.kind;
  const EventSubKind sub = event.sub_kind;

  if (event.rescan) {
    out.kind = "rescan";
    return out;
  }
  if (k == EventKind::kCreate || k == EventKind::kModify || k == EventKind::kRemove) {
    for (const auto& p : event.paths) {
      auto rel = relative_to(p, root);
      // Only the root's own file matches. One hit turns the whole event into "rules" and drops its
      // other paths, even those already passed.
      if (rel && *rel == ".gitignore") {
        out.kind = "rules";
        return out;
      }
    }
  }

  const bool create_or_remove = k == EventKind::kCreate || k == EventKind::kRemove;
  const bool rename = k == EventKind::kModify && sub == EventSubKind::kName;
  // True for events that may change which entries a folder holds, as opposed to a plain edit of a
  // file.
  const bool structural = k == EventKind::kAny || create_or_remove || rename;
  const bool folder_event = create_or_remove && sub == EventSubKind::kFolder;
  // True when the event says folder or leaves open whether the path is one, as a rename does.
  const bool maybe_directory = k == EventKind::kAny || rename || folder_event;
  const bool removal = k == EventKind::kRemove;
  const bool untyped = create_or_remove && sub == EventSubKind::kAny;
  const bool untyped_create = k == EventKind::kCreate && sub == EventSubKind::kAny;
  const auto& known_empty = filter.known_empty_dirs;

  for (const auto& path : event.paths) {
    auto name_view = last_path_segment(path);
    if (!name_view || *name_view == ".DS_Store" || fs::is_system_metadata_name(*name_view)) continue;
    const std::string name(*name_view);
    const bool tracked = wf::matches_tracked_extension(name, filter);
    const bool image = wf::matches_asset_extension(name, filter);
    const std::string text = valid_text(path);

    if (wf::outside_home_directories(path, root, filter, folder_event || !(tracked || image))) {
      // A top-level note of the home folder keeps its images folder.
      auto rel = relative_to(path, root);
      if (!rel) continue;
      auto slash = rel->find('/');
      std::string_view first = rel->substr(0, slash);
      bool has_second = slash != std::string_view::npos && slash + 1 < rel->size();
      // The size test demands a name before the suffix: "note.assets" fits, a bare ".assets" with
      // its 7 characters does not.
      bool assets_dir = first.size() > 7 && first.ends_with(".assets");
      // Below the assets folder only images count, as in "note.assets/img.png". The folder itself
      // counts only for events that may concern a folder.
      bool fits = has_second ? (image && !folder_event) : (maybe_directory || untyped);
      if (assets_dir && fits && !ignored(path, root, filter) && !wf::matches_excluded_path(path, root, filter))
        add_unique(out.asset_paths, text);
      continue;
    }

    bool directory = false;
    const bool has_dot = name.find('.') != std::string::npos;
    // A rename of "a.md" is treated as a possible folder, so it lands in both paths and
    // directory_paths. An image name is exempt unless the event itself says folder.
    if (maybe_directory && (folder_event || !image)) {
      directory = true;
    } else if (untyped && !has_dot) {
      directory = true;
    } else if (untyped_create && has_dot && !tracked) {
      // A name such as "v1.2" may be a folder or an untracked file, so the disk decides. The name
      // checks come first and spare excluded paths the probe.
      directory = !ignored(path, root, filter) && !wf::outside_home_directories(path, root, filter, false) &&
                  !wf::matches_excluded_path(path, root, filter) &&
                  wf::canonical_path_unchanged(files, path, filter) && is_directory(files, path);
    }

    enum { kContent, kImage, kDropped } what = kContent;
    if (!directory && !filter.tracked_extensions.empty() && !tracked) {
      // With tracked extensions set, a name without a dot stays content, "img.png" becomes an
      // image if that extension is an asset, and "notes.txt" is dropped.
      what = !has_dot ? kContent : image ? kImage : kDropped;
    }
    if (what != kDropped && (ignored(path, root, filter) ||
                             wf::outside_home_directories(path, root, filter, false) ||
                             wf::matches_excluded_path(path, root, filter)))
      what = kDropped;

    if (what == kContent) {
      add_unique(out.paths, text);
      if (directory) add_unique(out.directory_paths, text);
      continue;
    }
    if (what == kImage) {
      add_unique(out.asset_paths, text);
      // A new, removed or renamed image also alters its folder's listing, so it is listed twice. A
      // plain edit stays in asset_paths alone.
      if (structural) add_unique(out.directory_paths, text);
      continue;
    }
    if (!structural) continue;

    // A dropped path may still change what its parent folder holds.
    std::string parent = parent_of(path);
    // The root itself is a valid parent: its relative part is empty but present.
    if (parent.empty() || !relative_to(parent, root) || !exists(files, parent)) continue;
    if (ignored(parent, root, filter) || wf::outside_home_directories(parent, root, filter, true) ||
        wf::matches_excluded_path(parent, root, filter))
      continue;
    const std::string parent_text = valid_text(parent);
    if (std::find(out.content_parent_paths.begin(), out.content_parent_paths.end(), parent_text) !=
        out.content_parent_paths.end())
      continue;
    // Erasing tells whether the parent was marked and clears the mark, so the same folder is not
    // reported as formerly empty twice.
    bool parent_was_empty = known_empty && known_empty->erase(parent);
    bool path_was_empty = removal && known_empty && known_empty->erase(path);
    bool add = false;
    if (!removal) {
      // A dropped file matters only as the first entry of a folder known to be empty; a possible
      // folder matters in any case.
      add = maybe_directory || parent_was_empty;
    } else if (path_was_empty || untyped) {
      add = true;
    } else {
      // Reached for a typed or renamed-free removal of a path not known to be empty. Only here is
      // the parent listed on disk.
      add = wf::canonical_path_unchanged(files, parent, filter) && directory_holds_only_metadata(files, parent);
    }
    if (add) out.content_parent_paths.push_back(parent_text);
  }

  // Runs after the main loop, which still needs the marks. It also covers tracked files, whose
  // parents the loop leaves alone, and it applies even when no change is returned.
  if (structural && known_empty) {
    for (const auto& path : event.paths) {
      auto name = last_path_segment(path);
      if (!name || fs::is_system_metadata_name(*name)) continue;
      std::string parent = parent_of(path);
      if (!wf::outside_home_directories(parent, root, filter, true)) known_empty->erase(parent);
    }
  }

  // No list received a path, so the event is dropped. The rescan and rules changes, which have no
  // paths either, returned earlier.
  if (out.size() == 0) return std::nullopt;
  switch (k) {
    case EventKind::kCreate: out.kind = "create"; break;
    case EventKind::kModify: out.kind = "modify"; break;
    case EventKind::kRemove: out.kind = "remove"; break;
    default: out.kind = "other"; break;
  }
  return out;
}

}  // namespace app_lib::watcher
