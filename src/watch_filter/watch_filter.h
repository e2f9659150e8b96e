#pragma once

// The filter that decides which files and folders of a tracked folder the
// host reports. The tree scan builds it from its scan configuration and the
// folder watcher receives it from the page; both test every path through
// admit_entry() below, so a scan and a watch of the same folder agree on
// what is tracked.
//
// Paths given to the tests are root-relative ("/" between names) unless a
// function takes a root. All tests are thread-safe and never fail; the only
// state they touch is the record's cache of compiled exclusion rules.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fs/file_system.h"
#include "fs/path_rules.h"

namespace app_lib::watch_filter {

// One compiled exclusion rule. `tokens` holds a Unicode scalar value for a
// literal character or one of the wildcard tokens; it is empty for a rule
// without "*" and "?" (a literal rule, matched as a path prefix).
struct ExcludedPathRule {
  static constexpr uint32_t kStar = 0x110000;
  static constexpr uint32_t kRecursive = 0x110001;        // "**" at the end
  static constexpr uint32_t kRecursivePrefix = 0x110002;  // "**/": zero or more whole folders
  static constexpr uint32_t kQuestion = 0x110003;

  std::string text;    // folded, without leading and trailing "/"
  std::string prefix;  // text + "/"
  std::vector<uint32_t> tokens;
  bool unanchored = false;  // no "/" in text: may match below any folder
};

// Compiles the user's rules in their order (fold_path, trim "/", tokens).
std::vector<ExcludedPathRule> compile_excluded_paths(const std::vector<std::string>& rules);
// Whether one rule matches a folded root-relative path; a rule that matches
// a folder matches everything beneath it. A rule with an empty text never
// matches.
bool excluded_rule_matches(const ExcludedPathRule& rule, std::string_view folded_path);

// Absolute paths of folders the page knows to be empty, shared by every copy
// of a filter record: the watcher replaces and prunes them.
class KnownEmptyDirs {
 public:
  void replace(std::set<std::string> paths);
  bool contains(const std::string& path) const;
  bool erase(const std::string& path);
  std::set<std::string> snapshot() const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> paths_;
};

struct WatchFilterConfig {
  std::vector<std::string> ignored_dirs;                   // folder names
  std::vector<std::string> ignored_dir_paths;              // "a/b" runs of folder names
  std::vector<std::string> tracked_extensions;             // lower case, with the dot
  std::vector<std::string> dotted_excluded_extensions;     // for names starting with "."
  std::vector<std::string> excluded_paths;                 // the user's rules
  std::optional<std::vector<std::string>> home_directories;  // the home folder's allow-list
  std::vector<std::string> asset_extensions;               // watcher only
  std::vector<std::string> empty_dirs;                     // watcher only
  std::vector<std::string> excluded_suffixes;              // never tracked
  std::shared_ptr<KnownEmptyDirs> known_empty_dirs = std::make_shared<KnownEmptyDirs>();

  // The filter part of another configuration record (the scan's): the seven
  // lists copied, asset extensions and empty folders left empty, a fresh
  // known-empty set and an uncompiled rule cache.
  template <typename Config>
  static WatchFilterConfig from(const Config& c) {
    WatchFilterConfig f;
    f.ignored_dirs = c.ignored_dirs;
    f.ignored_dir_paths = c.ignored_dir_paths;
    f.tracked_extensions = c.tracked_extensions;
    f.dotted_excluded_extensions = c.dotted_excluded_extensions;
    f.excluded_paths = c.excluded_paths;
    f.excluded_suffixes = c.excluded_suffixes;
    f.home_directories = c.home_directories;
    return f;
  }

  // The rules of `excluded_paths`, compiled on first use and then kept. A
  // copy of the record compiles its own.
  const std::vector<ExcludedPathRule>& compiled_rules() const;

 private:
  struct RuleCache {
    RuleCache() = default;
    RuleCache(const RuleCache&) : RuleCache() {}
    RuleCache& operator=(const RuleCache&) {
      state = std::make_unique<State>();
      return *this;
    }
    struct State {
      std::once_flag once;
      std::vector<ExcludedPathRule> rules;
    };
    std::unique_ptr<State> state = std::make_unique<State>();
  };
  RuleCache cache_;
};

// --- The matching tests ----------------------------------------------------

// A file name (last segment): lower-cased, then false for an excluded
// suffix, false for a dot-name with a dotted excluded extension, else true
// when it ends with a tracked extension. Entries compare byte for byte.
bool matches_tracked_extension(std::string_view name, const WatchFilterConfig& filter);
// The name's last-dot extension ("photo.PNG" -> ".png", none for ".png")
// equals an asset extension.
bool matches_asset_extension(std::string_view name, const WatchFilterConfig& filter);
// A segment (split on "/" and "\", empty ones dropped) is an ignored folder
// name, or an ignored folder path occurs as a run of segments.
bool is_ignored_dir_path(std::string_view path, const WatchFilterConfig& filter);
// With a home-folder allow-list: the path lies outside the scope unless it
// is the root, a direct child that is not a folder, or below an allowed
// top-level folder. A path not under `root` is outside. An empty root takes
// the path as root-relative.
bool outside_home_directories(std::string_view path, std::string_view root,
                              const WatchFilterConfig& filter, bool is_dir);
// The root-relative path, folded, matches one of the user's rules. False
// for a path not under `root`.
bool matches_excluded_path(std::string_view path, std::string_view root,
                           const WatchFilterConfig& filter);
// Without an allow-list true; otherwise whether the path canonicalises to
// the same components (false through a link).
bool canonical_path_unchanged(fs::FileSystem& fs, const std::string& path,
                              const WatchFilterConfig& filter);

// --- The one entry test -----------------------------------------------------

enum class EntryKind { kRegularFile, kDirectory, kOther /* links, devices, sockets, pipes */ };

enum class Admission {
  kStagingFile,       // an atomic save's staging sibling
  kOutsideHome,       // outside the home folder's allow-list
  kExcluded,          // a user exclusion rule
  kIgnoredDirectory,  // an ignored folder, or (watcher) a path inside one
  kUnreadableType,    // the entry's type could not be read
  kDirectory,         // a folder that is walked and watched
  kDocument,          // a tracked document
  kOtherFile,         // any other regular file (image candidates)
  kOther,             // links of any kind, devices, sockets, pipes
};

// Decides one entry of a tracked folder. `relative_path` is root-relative
// with "/" between names and `name` its last segment. `read_kind` is called
// only when the path alone does not settle the answer and returns the
// entry's own kind (links not followed), or none when it cannot be read.
// A caller that reached the entry by walking admitted folders (the scan)
// passes `ancestors_admitted`; otherwise (the watcher) the folders above
// the entry are tested for ignored names as well.
template <typename ReadKind>
Admission admit_entry(const WatchFilterConfig& filter, std::string_view relative_path,
                      std::string_view name, ReadKind&& read_kind, bool ancestors_admitted);

// --- Implementation of the template ----------------------------------------

namespace detail {
// The answer when the path alone settles it.
std::optional<Admission> admit_by_path(const WatchFilterConfig& filter, std::string_view relative_path,
                                       std::string_view name, bool ancestors_admitted);
Admission admit_by_kind(const WatchFilterConfig& filter, std::string_view relative_path,
                        std::string_view name, EntryKind kind);
}  // namespace detail

template <typename ReadKind>
Admission admit_entry(const WatchFilterConfig& filter, std::string_view relative_path,
                      std::string_view name, ReadKind&& read_kind, bool ancestors_admitted) {
  if (auto by_path = detail::admit_by_path(filter, relative_path, name, ancestors_admitted))
    return *by_path;
  std::optional<EntryKind> kind = read_kind();
  if (!kind) return Admission::kUnreadableType;
  return detail::admit_by_kind(filter, relative_path, name, *kind);
}

}  // namespace app_lib::watch_filter
