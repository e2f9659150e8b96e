/*
 * Decides whether a path belongs to the watched set. admit_by_path judges what the path alone can
 * tell, and admit_by_kind finishes once the kind of entry is known; both call the public tests for
 * home scope, exclusion rules, ignored folders and extensions. Exclusion rules are compiled once
 * per cache state into tokens, and paths are folded the same way before run_rule compares them.
 * Path helpers return views into their input, so that text must outlive them. KnownEmptyDirs is
 * separate state, guarded by its own mutex.
 */
#include "watch_filter/watch_filter.h"

#include "watch_filter/fold.h"

namespace app_lib::watch_filter {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Code points of valid UTF-8 text (the folded paths and rules are).
std::vector<uint32_t> scalars(std::string_view s) {
  std::vector<uint32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    uint32_t c = b;
    size_t n = 1;
    // The lead byte gives the length and the top bits. For "é", bytes C3 A9, it leaves 0x03, and
    // the loop adds six bits: (0x03 << 6) | 0x29 = 0xE9.
    if (b >= 0xF0) c = b & 0x07, n = 4;
    else if (b >= 0xE0) c = b & 0x0F, n = 3;
    else if (b >= 0xC0) c = b & 0x1F, n = 2;
    for (size_t k = 1; k < n && i + k < s.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

// The components of a path the way the platform's path type reads them: a
// leading "/" is a root component, a leading "." a current-folder one;
// repeated separators and inner "." vanish.
enum class Part { kRoot, kCurrent, kParent, kName };
// The text is a view into the path, except for the root component, whose "/" is a literal.
struct Component {
  Part part;
  std::string_view text;
};

std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back({Part::kRoot, "/"});
    i = 1;
  }
  // Only a path without a leading "/" can begin with a current-folder component. "./a//b/./c"
  // gives ".", "a", "b", "c".
  bool first = out.empty();
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    if (part == "." && first) out.push_back({Part::kCurrent, part});
    else if (part == "..") out.push_back({Part::kParent, part});
    else if (!part.empty() && part != ".") out.push_back({Part::kName, part});
    if (!part.empty()) first = false;
    i = slash + 1;
  }
  return out;
}

// The path relative to `root` (component-wise), without leading or trailing
// separators; none when it is not under the root. An empty root gives the
// path itself.
std::optional<std::string_view> relative_to(std::string_view path, std::string_view root) {
  // From here on the root has at least one component, which the pointer arithmetic below relies
  // on: the component at r.size() is never the literal root "/", so its text lies inside path.
  if (root.empty()) return path;
  auto p = components(path), r = components(root);
  // Comparing components rather than characters keeps "/home/u2" from counting as being under
  // "/home/u".
  if (r.size() > p.size()) return std::nullopt;
  for (size_t i = 0; i < r.size(); ++i)
    if (p[i].part != r[i].part || p[i].text != r[i].text) return std::nullopt;
  // The path is the root itself. Otherwise "/home/u/docs/a.md/" under "/home/u" gives "docs/a.md".
  if (r.size() == p.size()) return std::string_view();
  // From the first remaining component to the end of the text.
  std::string_view rest = path.substr(static_cast<size_t>(p[r.size()].text.data() - path.data()));
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  return rest;
}

std::vector<std::string_view> split_any(std::string_view path, std::string_view separators) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    // The end of the text closes the last piece and is tested first, so path[i] is not read past
    // the end. Empty pieces are kept: "a//b" gives "a", "" and "b".
    if (i == path.size() || separators.find(path[i]) != std::string_view::npos) {
      out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

// --- Exclusion rules -----------------------------------------------------------

std::vector<ExcludedPathRule> compile_excluded_paths(const std::vector<std::string>& rules) {
  std::vector<ExcludedPathRule> out;
  out.reserve(rules.size());
  for (const auto& raw : rules) {
    ExcludedPathRule rule;
    // Rules and paths go through the same fold, so both compare without regard to case or
    // composition. Backslashes stay ordinary characters on both sides.
    std::string text = fold_path(raw, false);
    size_t b = text.find_first_not_of('/');
    // Slashes around the rule are dropped: "/docs/" becomes "docs". A rule made only of slashes
    // becomes empty and matches nothing.
    text = b == std::string::npos ? std::string() : text.substr(b, text.find_last_not_of('/') - b + 1);
    rule.text = text;
    // The added slash lets "docs" cover "docs/a" without covering "docs2".
    rule.prefix = text + "/";
    rule.unanchored = text.find('/') == std::string::npos;
    // Only rules with a wildcard get tokens; an empty token list later selects the plain text
    // comparison.
    if (text.find_first_of("*?") != std::string::npos) {
      auto cps = scalars(text);
      for (size_t i = 0; i < cps.size();) {
        if (cps[i] == '?') {
          rule.tokens.push_back(ExcludedPathRule::kQuestion);
          ++i;
        } else if (cps[i] == '*') {
          size_t run = 0;
          while (i + run < cps.size() && cps[i + run] == '*') ++run;
          const bool at_boundary = i == 0 || cps[i - 1] == '/';
          const size_t after = i + run;
          if (run == 2 && at_boundary && after < cps.size() && cps[after] == '/') {
            rule.tokens.push_back(ExcludedPathRule::kRecursivePrefix);
            i = after + 1;  // the "/" belongs to the token
          } else if (run == 2 && at_boundary && after == cps.size()) {
            // A closing "**" segment also crosses slashes.
            rule.tokens.push_back(ExcludedPathRule::kRecursive);
            i = after;
          } else {
            // Any other run of stars, such as "a**" or "***", counts as a single star and stays
            // within one segment.
            rule.tokens.push_back(ExcludedPathRule::kStar);
            i = after;
          }
        } else {
          rule.tokens.push_back(cps[i]);
          ++i;
        }
      }
    }
    out.push_back(std::move(rule));
  }
  return out;
}

namespace {

// The automaton over the code points `s` (the folded path).
template <typename Char>
bool run_rule(const ExcludedPathRule& rule, const Char* s, size_t n) {
  // Two position sets, reused by the thread's later tests.
  thread_local std::vector<char> cur_buf, next_buf;
  // There are n + 1 positions, because a match can end before the first character or after the
  // last one. cur[i] is set when the tokens handled so far can end at position i.
  cur_buf.assign(n + 1, 0);
  next_buf.assign(n + 1, 0);
  char* cur = cur_buf.data();
  char* next = next_buf.data();
  // Matching starts at the beginning of the path; an unanchored rule may also start right after
  // each slash.
  cur[0] = 1;
  if (rule.unanchored)
    for (size_t i = 0; i < n; ++i)
      if (s[i] == '/') cur[i + 1] = 1;

  for (uint32_t token : rule.tokens) {
    // Question marks and literals do not write next[0], so the previous round's value has to be
    // cleared.
    std::fill(next, next + n + 1, 0);
    switch (token) {
      case ExcludedPathRule::kQuestion:
        for (size_t i = 0; i < n; ++i) next[i + 1] = cur[i] && s[i] != '/';
        break;
      case ExcludedPathRule::kStar:
        next[0] = cur[0];
        // Reading next[i - 1] from the row being built is what lets the star take several
        // characters; it stops at a slash.
        for (size_t i = 1; i <= n; ++i) next[i] = cur[i] || (next[i - 1] && s[i - 1] != '/');
        break;
      case ExcludedPathRule::kRecursive:
        next[0] = cur[0];
        // The same extension as for the star, without the stop at a slash.
        for (size_t i = 1; i <= n; ++i) next[i] = cur[i] || next[i - 1];
        break;
      case ExcludedPathRule::kRecursivePrefix: {
        next[0] = cur[0];
        bool seen = cur[0];  // some position before i is in the set
        for (size_t i = 1; i <= n; ++i) {
          // Either no folder is taken, or the token ends just after a slash that lies beyond an
          // earlier start position.
          next[i] = cur[i] || (seen && s[i - 1] == '/');
          seen = seen || cur[i];
        }
        break;
      }
      default:
        // The comparison is by code point, and the path must already be folded, since the tokens
        // are.
        for (size_t i = 0; i < n; ++i) next[i + 1] = cur[i] && static_cast<uint32_t>(s[i]) == token;
        break;
    }
    std::swap(cur, next);
  }
  // A match must reach the end of the path or stop before a slash. "build*" on "out/build1/a.o"
  // starts after "out/", reaches position 10 and finds the slash there, so the file is covered.
  if (cur[n]) return true;
  // The pattern matched a folder: everything beneath it matches too.
  for (size_t i = 1; i < n; ++i)
    if (cur[i] && s[i] == '/') return true;
  return false;
}

}  // namespace

bool excluded_rule_matches(const ExcludedPathRule& rule, std::string_view folded_path) {
  // Without this, an empty rule would equal the empty relative path, which is the root itself.
  if (rule.text.empty()) return false;
  // A rule without wildcards is compared from the start of the path: "build" covers "build/x" but
  // not "src/build".
  if (rule.tokens.empty())
    return folded_path == rule.text || folded_path.substr(0, rule.prefix.size()) == rule.prefix;
  if (!rule.unanchored) {
    // An anchored rule's leading literal characters must start the path;
    // most paths fail here without running the automaton.
    size_t i = 0;
    // The loop ends at the first token of 0x80 or above, so this quick test compares plain ASCII
    // bytes only.
    for (; i < rule.tokens.size() && rule.tokens[i] < 0x80; ++i)
      if (i >= folded_path.size() || static_cast<unsigned char>(folded_path[i]) != rule.tokens[i]) return false;
  }
  bool ascii = true;
  for (unsigned char c : folded_path)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  // In ASCII text each byte is a code point, so the automaton can read the path in place.
  if (ascii) return run_rule(rule, reinterpret_cast<const unsigned char*>(folded_path.data()), folded_path.size());
  // Otherwise it has to step by character, not by byte: "caf?" matches "café" although the "é"
  // takes two bytes.
  const auto s = scalars(folded_path);
  return run_rule(rule, s.data(), s.size());
}

// --- The record ------------------------------------------------------------------

void KnownEmptyDirs::replace(std::set<std::string> paths) {
  std::lock_guard lock(mu_);
  paths_ = std::move(paths);
}

bool KnownEmptyDirs::contains(const std::string& path) const {
  std::lock_guard lock(mu_);
  return paths_.count(path) > 0;
}

bool KnownEmptyDirs::erase(const std::string& path) {
  std::lock_guard lock(mu_);
  // Tells whether the path was recorded, so when two threads remove the same entry only one gets
  // true.
  return paths_.erase(path) > 0;
}

std::set<std::string> KnownEmptyDirs::snapshot() const {
  std::lock_guard lock(mu_);
  // The copy is made under the lock, so the caller can walk it while other threads change the
  // record.
  return paths_;
}

const std::vector<ExcludedPathRule>& WatchFilterConfig::compiled_rules() const {
  auto& state = *cache_.state;
  // Compiled at the first use, even if several threads ask at once. Rules changed afterwards are
  // not picked up by this state.
  std::call_once(state.once, [&] { state.rules = compile_excluded_paths(excluded_paths); });
  return state.rules;
}

// --- Tests -------------------------------------------------------------------------

static bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Whether the ASCII name, lower-cased, ends with `suffix` (compared as
// stored, so an upper-case entry never matches).
static bool lower_ends_with(std::string_view name, std::string_view suffix) {
  // Has to come first, as the subtraction below would wrap for a suffix longer than the name.
  if (suffix.size() > name.size()) return false;
  const size_t at = name.size() - suffix.size();
  for (size_t i = 0; i < suffix.size(); ++i)
    if (ascii_lower(name[at + i]) != suffix[i]) return false;
  return true;
}

bool matches_tracked_extension(std::string_view name, const WatchFilterConfig& filter) {
  if (is_ascii(name)) {  // every file of the scan: no lower-cased copy needed
    // Refusals are tested before acceptance: "package-lock.json" is dropped by a "-lock.json"
    // suffix although ".json" may be tracked.
    for (const auto& suffix : filter.excluded_suffixes)
      if (lower_ends_with(name, suffix)) return false;
    if (!name.empty() && name[0] == '.')
      for (const auto& ext : filter.dotted_excluded_extensions)
        if (lower_ends_with(name, ext)) return false;
    for (const auto& ext : filter.tracked_extensions)
      if (lower_ends_with(name, ext)) return true;
    return false;
  }
  // Names with other characters need the full lower-casing, then pass the same three tests in the
  // same order. A change to one branch has to be made in the other as well.
  const std::string lower = lower_case(name);
  for (const auto& suffix : filter.excluded_suffixes)
    if (ends_with(lower, suffix)) return false;
  if (!lower.empty() && lower[0] == '.')
    for (const auto& ext : filter.dotted_excluded_extensions)
      if (ends_with(lower, ext)) return false;
  for (const auto& ext : filter.tracked_extensions)
    if (ends_with(lower, ext)) return true;
  return false;
}

bool matches_asset_extension(std::string_view name, const WatchFilterConfig& filter) {
  size_t dot = name.rfind('.');
  // A name whose only dot is the first character, such as ".png", has no extension here.
  if (dot == std::string_view::npos || dot == 0) return false;
  // Only the last extension counts, dot included: "a.tar.gz" gives ".gz". The configured entries
  // must be in lower case to match.
  std::string ext(name.substr(dot));
  for (char& c : ext) c = ascii_lower(c);
  for (const auto& known : filter.asset_extensions)
    if (ext == known) return true;
  return false;
}

bool is_ignored_dir_path(std::string_view path, const WatchFilterConfig& filter) {
  std::vector<std::string_view> segments;
  // Both separators split the path, and empty segments from doubled or leading ones are dropped.
  for (auto seg : split_any(path, "/\\"))
    if (!seg.empty()) segments.push_back(seg);
  // One ignored name at any depth is enough; the comparison is exact, so case matters.
  for (auto seg : segments)
    for (const auto& name : filter.ignored_dirs)
      if (seg == name) return true;
  for (const auto& entry : filter.ignored_dir_paths) {
    auto pieces = split_any(entry, "/");
    if (pieces.empty() || pieces.size() > segments.size()) continue;
    // The pieces must appear as neighbouring segments, at any depth: ".claude/worktrees" is found
    // in "repo/.claude/worktrees/x" at index 1.
    for (size_t at = 0; at + pieces.size() <= segments.size(); ++at) {
      bool run = true;
      for (size_t k = 0; k < pieces.size() && run; ++k) run = segments[at + k] == pieces[k];
      if (run) return true;
    }
  }
  return false;
}

bool outside_home_directories(std::string_view path, std::string_view root,
                              const WatchFilterConfig& filter, bool is_dir) {
  if (!filter.home_directories) return false;
  auto rel = relative_to(path, root);
  // A path that is not under the root at all counts as outside, whereas matches_excluded_path
  // applies no rule to it.
  if (!rel) return true;
  auto parts = components(*rel);
  // The root itself is inside.
  if (parts.empty()) return false;
  // Files directly in the home folder are let through; a folder there has to be on the list.
  if (!is_dir && parts.size() == 1) return false;
  // A first component that is not a plain name, such as "..", cannot match the list and falls
  // through to outside.
  if (parts[0].part == Part::kName)
    for (const auto& allowed : *filter.home_directories)
      if (parts[0].text == allowed) return false;
  return true;
}

bool matches_excluded_path(std::string_view path, std::string_view root,
                           const WatchFilterConfig& filter) {
  if (filter.excluded_paths.empty()) return false;
  auto rel = relative_to(path, root);
  if (!rel) return false;
  // Folded once for all rules, which were folded the same way when compiled.
  const std::string folded = fold_path(*rel, false);
  for (const auto& rule : filter.compiled_rules())
    if (excluded_rule_matches(rule, folded)) return true;
  return false;
}

bool canonical_path_unchanged(fs::FileSystem& fs, const std::string& path,
                              const WatchFilterConfig& filter) {
  // Without a home list the question does not matter, and the file system is not asked.
  if (!filter.home_directories) return true;
  auto canonical = fs.canonicalize(path);
  // A path that cannot be resolved counts as changed.
  if (!canonical.ok()) return false;
  // Comparing components makes differences in spelling, such as a doubled slash, harmless.
  auto a = components(path), b = components(canonical.value());
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].part != b[i].part || a[i].text != b[i].text) return false;
  return true;
}

// --- The entry test -------------------------------------------------------------------

namespace detail {

std::optional<Admission> admit_by_path(const WatchFilterConfig& filter, std::string_view relative_path,
                                       std::string_view name, bool ancestors_admitted) {
  if (fs::is_staging_file_name(name)) return Admission::kStagingFile;
  // The kind is not known yet, so a direct child of the home folder gets the benefit of the doubt
  // here; admit_by_kind asks again for folders.
  if (outside_home_directories(relative_path, {}, filter, false)) return Admission::kOutsideHome;
  if (matches_excluded_path(relative_path, {}, filter)) return Admission::kExcluded;
  if (!ancestors_admitted) {
    // The scan never enters an ignored folder, so nothing below one counts.
    size_t slash = relative_path.rfind('/');
    // Only the parent is tested, so a file that merely shares its name with an ignored folder is
    // kept. An entry without a slash has no parent to test.
    if (slash != std::string_view::npos && is_ignored_dir_path(relative_path.substr(0, slash), filter))
      return Admission::kIgnoredDirectory;
  }
  // No verdict yet: the caller needs the entry's kind to go on with admit_by_kind.
  return std::nullopt;
}

Admission admit_by_kind(const WatchFilterConfig& filter, std::string_view relative_path,
                        std::string_view name, EntryKind kind) {
  switch (kind) {
    case EntryKind::kDirectory:
      // As a folder, a direct child of the home folder must be on the list.
      if (outside_home_directories(relative_path, {}, filter, true)) return Admission::kOutsideHome;
      // Here the folder's own name is part of the test, unlike in admit_by_path, which looks at
      // its parents.
      if (is_ignored_dir_path(relative_path, filter)) return Admission::kIgnoredDirectory;
      return Admission::kDirectory;
    case EntryKind::kRegularFile:
      return matches_tracked_extension(name, filter) ? Admission::kDocument : Admission::kOtherFile;
    case EntryKind::kOther:
      return Admission::kOther;
  }
  // Reached only by a value outside the enumeration, since each case above returns.
  return Admission::kOther;
}

}  // namespace detail

}  // namespace app_lib::watch_filter
