/*
 * Works on path text by splitting it into components and comparing or rejoining those, so "/a//b/"
 * and "/a/b" behave alike. Three functions also ask the FileSystem they are given: the
 * canonical-path helper, the tracked-root guard built on it, and the check for undecodable names.
 * The guard resolves both sides first and compares components afterwards. The image rule reduces
 * each path to a share key and compares keys. No state is kept between calls.
 */
#include "fs/path_rules.h"

#include "core/debug_text.h"

#include <cstdio>

#include "core/hash.h"
#include "fs/os_error.h"
#include "fs/utf8.h"

namespace app_lib::fs {

namespace {

// Changes A to Z and nothing else, whatever the locale, so the bytes of multi-byte UTF-8
// characters pass through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Joins the first `count` parts, which must not exceed parts.size(). With a count of 0 an absolute
// path gives "/" and a relative one "".
std::string join_components(const std::vector<std::string_view>& parts, size_t count, bool absolute) {
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// The views point into the text behind `path`, so that text must outlive the result.
// "/v//sub/./note.md/" gives v, sub and note.md; ".." is kept for the callers to judge.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  // The end itself is a valid start: a trailing "/" leaves one empty part there, which is dropped.
  // The last round sets i to size + 1 and so ends the loop.
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = slash + 1;
  }
  return out;
}

bool is_absolute(std::string_view path) { return !path.empty() && path[0] == '/'; }

// Works on the text alone: "/v/.." gives "/v", because ".." counts as a component like any other
// here.
std::optional<std::string> parent_path(std::string_view path) {
  auto parts = path_components(path);
  if (parts.empty()) return std::nullopt;
  return join_components(parts, parts.size() - 1, is_absolute(path));
}

std::optional<std::string> file_name(std::string_view path) {
  auto parts = path_components(path);
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  return std::string(parts.back());
}

std::optional<std::string> extension(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  size_t dot = name->rfind('.');
  // "a." has an extension, the empty one, while ".png" has none; ".a.b" gives "b".
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

std::string join_path(std::string_view dir, std::string_view name) {
  // Adding a separator to an empty directory would turn a relative name into an absolute path.
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string parent_or_dot(std::string_view path) {
  auto parent = parent_path(path);
  if (!parent || parent->empty()) return ".";
  return *parent;
}

bool path_starts_with(std::string_view path, std::string_view base) {
  // Components don't record a leading "/", so without this test "a/b" would count as lying in
  // "/a".
  if (is_absolute(path) != is_absolute(base)) return false;
  // ".." is compared as a plain name, so "/a/b/../c" starts with "/a/b". Callers that need the
  // real location must resolve or reject such paths first.
  auto p = path_components(path), b = path_components(base);
  if (b.size() > p.size()) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (p[i] != b[i]) return false;
  return true;
}

std::optional<std::string> path_below(std::string_view path, std::string_view base) {
  if (!path_starts_with(path, base)) return std::nullopt;
  auto p = path_components(path);
  const size_t skip = path_components(base).size();
  std::string out;
  for (size_t i = skip; i < p.size(); ++i) {
    if (i > skip) out += '/';
    out += p[i];
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) {
  // A prefix with as many components as the whole path is the whole path.
  return path_starts_with(a, b) && path_components(a).size() == path_components(b).size();
}

std::string comparison_form(std::string_view path) {
  std::string p(path);
  auto is_drive = [](std::string_view s) {
    return s.size() >= 2 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) &&
           s[1] == ':';
  };
  // The drive letter and colon sit at 4 and 5, so a separator must follow at 6. The prefix test
  // comes first because substr(4) throws on a shorter text.
  if (p.rfind("\\\\?\\", 0) == 0 && is_drive(std::string_view(p).substr(4)) && p.size() > 6 &&
      (p[6] == '\\' || p[6] == '/')) {
    p.erase(0, 4);
  }
  // Elsewhere a backslash can be part of a file name, so "/home/u/a\b.md" must not change.
  if (is_drive(p) || p.rfind("\\\\", 0) == 0)
    for (char& c : p)
      if (c == '\\') c = '/';
  return p;
}

std::string debug_path(const std::optional<std::string>& path) {
  if (!path) return "None";
  return "Some(" + debug_quoted(*path) + ")";
}

bool has_parent_component(std::string_view path) {
  for (auto part : path_components(path))
    if (part == "..") return true;
  return false;
}

Result<void> reject_parent_components(std::string_view path) {
  if (has_parent_component(path)) return Error::path_rejected(std::string(kParentRejected));
  return Ok();
}

// Climbs from the path towards the root, collecting names until an ancestor canonicalises. If
// /v/alias links to /v/notes, "/v/alias/new/x.md" collects x.md and new, resolves /v/alias and
// returns "/v/notes/new/x.md". Any canonicalize failure starts the climb, not only a missing
// entry.
std::optional<std::string> canonical_with_missing_tail(FileSystem& fs, const std::string& path) {
  if (auto direct = fs.canonicalize(path); direct.ok()) return std::move(direct).value();
  std::vector<std::string> missing;
  std::string current = path;
  for (;;) {
    auto name = file_name(current);
    auto parent = parent_path(current);
    // Ends the climb when no components are left, and also at a "..": appending that as text to a
    // canonical path would give a path that is not canonical.
    if (!name || !parent) return std::nullopt;
    missing.push_back(*name);
    current = *parent;
    if (auto base = fs.canonicalize(current); base.ok()) {
      std::string out = std::move(base).value();
      // The names were collected from the last one upwards, so they go back on in reverse.
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) out = join_path(out, *it);
      return out;
    }
  }
}

// Both sides are canonical before they are compared, so a link inside the root that leads out is
// refused, while a root that is itself reached through a link still matches.
Result<void> ensure_inside_tracked_root(FileSystem& fs, const std::string& path,
                                        const std::string& root) {
  auto canonical_root = fs.canonicalize(root);
  if (!canonical_root.ok()) {
    return Error::path_rejected("tracked root could not be resolved: " +
                                os_error_text(canonical_root.error()));
  }
  auto resolved = canonical_with_missing_tail(fs, path);
  // A path that can't be resolved at all is refused with the same text as one outside the root.
  if (!resolved || !path_starts_with(*resolved, canonical_root.value()))
    return Error::path_rejected(std::string(kEscapesTrackedFolder));
  return Ok();
}

bool names_undecodable_entry(FileSystem& fs, const std::string& path) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  if (path.find(kReplacement) == std::string::npos) return false;
  // Climb to the nearest ancestor that exists; the component below it is the
  // first one missing.
  std::string missing = path;
  std::optional<std::string> parent = parent_path(missing);
  // For "/v/bad/x.md" with no /v/bad, the first stat fails, `missing` becomes "/v/bad", and the
  // climb stops because /v exists.
  while (parent && !fs.stat(*parent, false).ok()) {
    missing = *parent;
    parent = parent_path(missing);
  }
  // An existing entry may hold a genuine U+FFFD in its name, and then nothing is hidden.
  if (fs.stat(missing, false).ok()) return false;
  auto name = file_name(missing);
  // U+FFFD in a deeper component doesn't count: only the first missing name can be compared with a
  // folder that exists.
  if (!name || name->find(kReplacement) == std::string::npos) return false;
  auto listing = fs.open_directory(parent_or_dot(missing));
  if (!listing.ok()) return false;
  for (;;) {
    auto entry = listing.value()->next();
    // A read error and the end of the listing both mean that no matching entry was found.
    if (!entry.ok() || !entry.value()) return false;
    const std::string& raw = entry.value()->name;
    if (!is_valid_utf8(raw) && decode_utf8_lossy(raw) == *name) return true;
  }
}

// The digits depend on the file name alone, so a target gets the same staging path on each call,
// beside the target itself.
std::string staging_path(std::string_view target) {
  std::string name = file_name(target).value_or("");
  // Sixteen digits and the terminating NUL. The zero padding keeps the length fixed, which
  // is_staging_file_name relies on.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx",
                static_cast<unsigned long long>(hash::fnv1a_64(name)));
  std::string staging = std::string(kStagingPrefix) + digits + std::string(kStagingSuffix);
  // A target without a file name ("/", "a/..") gets the name inside itself.
  if (!file_name(target)) return join_path(target, staging);
  return join_path(parent_path(target).value_or(""), staging);
}

bool is_staging_file_name(std::string_view name) {
  const size_t digits = 16;
  // The exact length comes first, which keeps the substr offsets below within the name.
  if (name.size() != kStagingPrefix.size() + digits + kStagingSuffix.size()) return false;
  if (name.substr(0, kStagingPrefix.size()) != kStagingPrefix) return false;
  if (name.substr(kStagingPrefix.size() + digits) != kStagingSuffix) return false;
  for (char c : name.substr(kStagingPrefix.size(), digits))
    if (!is_hex_digit(c)) return false;
  return true;
}

bool is_system_metadata_name(std::string_view name) {
  for (std::string_view known : {std::string_view("Icon\r"), std::string_view("Thumbs.db"),
                                 std::string_view(".DS_Store"), std::string_view(".localized"),
                                 std::string_view("desktop.ini")}) {
    if (equals_ignore_case(name, known)) return true;
  }
  // substr clamps to the length, so empty and one-character names are fine here. Unlike the list
  // above, the staging prefix and suffix must match in case.
  return name.substr(0, 2) == "._" || is_staging_file_name(name);
}

bool is_image_path(std::string_view path) {
  auto ext = extension(path);
  if (!ext || !is_valid_utf8(*ext)) return false;
  for (std::string_view known : {"png", "jpg", "jpeg", "gif", "bmp", "svg", "ico", "webp", "avif"})
    if (equals_ignore_case(*ext, known)) return true;
  return false;
}

// Reduces a path to the lower-case, forward-slash name of its share: "\\Server\Share\dir\a.png"
// becomes "//server/share". A path without a network or device prefix is kOrdinary with an empty
// key.
ShareKey network_share_key(std::string_view path) {
  std::string p(path);
  for (char& c : p) c = c == '\\' ? '/' : ascii_lower(c);
  std::string prefix;
  bool device = false;
  if (p.rfind("//?/", 0) == 0 || p.rfind("//./", 0) == 0 || p.rfind("/?\?/", 0) == 0) {
    prefix = p.substr(0, 4);
    device = true;
  } else if (p.rfind("//", 0) == 0) {
    prefix = "//";
  } else {
    return {};
  }
  std::vector<std::string> parts;
  for (auto part : path_components(std::string_view(p).substr(prefix.size())))
    parts.emplace_back(part);
  size_t key_count = 2;
  // A device path is identified by its first component, as in "//./pipe", but after "unc" the
  // server and share belong to the key as well.
  if (device) key_count = !parts.empty() && parts[0] == "unc" ? 3 : 1;

  ShareKey invalid{ShareKey::Kind::kInvalid, {}};
  std::vector<std::string> collected;
  for (const auto& part : parts) {
    if (part == "..") {
      // ".." may only remove what lies below the key: in "//server/share/d/.." it drops d (3 > 2),
      // while in "//server/share/.." it would change the share (2 <= 2).
      if (collected.size() <= key_count) return invalid;
      collected.pop_back();
    } else if (part.back() == '.' || part.back() == ' ') {
      // Windows ignores trailing dots and spaces in names, so "share." could mean "share"; such
      // spellings are refused instead of compared.
      return invalid;
    } else {
      collected.push_back(part);
    }
  }
  if (collected.size() < key_count) return invalid;
  std::string key = prefix;
  for (size_t i = 0; i < key_count; ++i) {
    if (i > 0) key += '/';
    key += collected[i];
  }
  return {ShareKey::Kind::kShare, key};
}

std::string unc_display_form(std::string_view key) {
  // "//?/unc/" is 8 characters long, and what follows it is the server and share.
  if (key.size() >= 8 && key.substr(0, 4) == "//?/" && equals_ignore_case(key.substr(4, 3), "unc") &&
      key[7] == '/') {
    return "//" + std::string(key.substr(8));
  }
  return std::string(key);
}

// An invalid key goes straight to the refusal without a look at the roots. Roots that are ordinary
// or invalid can't vouch for a share and are skipped.
Result<void> ensure_local_image_path(std::string_view path, const std::vector<std::string>& roots,
                                     bool compare_plain_form) {
  ShareKey key = network_share_key(path);
  if (key.kind == ShareKey::Kind::kOrdinary) return Ok();
  if (key.kind == ShareKey::Kind::kShare) {
    for (const auto& root : roots) {
      ShareKey rk = network_share_key(root);
      if (rk.kind != ShareKey::Kind::kShare) continue;
      if (rk.key == key.key) return Ok();
      // Lets "//?/unc/srv/share" and "//srv/share" count as one share, which their raw keys don't.
      if (compare_plain_form && unc_display_form(rk.key) == unc_display_form(key.key)) return Ok();
    }
  }
  return Error::path_rejected(std::string(kNetworkImagePath));
}

}  // namespace app_lib::fs
