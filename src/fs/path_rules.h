#pragma once

// The rules every file command applies to the paths the page sends: path
// anatomy, the `..` rule, canonical paths of paths that may not exist yet,
// the tracked-root guard, the name rules (staging files, platform metadata,
// images) and the network-path rule for images.
//
// A path is used exactly as given unless a rule says otherwise: "/" separates
// components, repeated separators and "." are not components, ".." is a
// parent component. All functions are thread-safe.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "fs/file_system.h"

namespace app_lib::fs {

inline constexpr std::string_view kParentRejected = "path rejected: '..' components are not allowed";
inline constexpr std::string_view kEscapesTrackedFolder = "path escapes the tracked folder";
inline constexpr std::string_view kFileExists = "file already exists";
inline constexpr std::string_view kDirectoryExists = "directory already exists";
inline constexpr std::string_view kNetworkImagePath = "network and device image paths are not allowed";
inline constexpr std::string_view kNameNotUtf8 =
    "file name is not valid UTF-8, so it cannot be opened or saved here; rename it in another program";
inline constexpr std::string_view kStagingPrefix = ".pellimarsyncd-tmp-pl-";
inline constexpr std::string_view kStagingSuffix = ".pltmp";

// --- Anatomy ---------------------------------------------------------------

std::vector<std::string_view> path_components(std::string_view path);
bool is_absolute(std::string_view path);
// The path without its last component, normalised ("/a//b/" -> "/a"); none
// for "/" and for a relative path without components. May be "".
std::optional<std::string> parent_path(std::string_view path);
// The last component; none when there is none or it is "..".
std::optional<std::string> file_name(std::string_view path);
// The part after the last "." of the file name; none when the name has no
// dot or its only dot is the first character (".png").
std::optional<std::string> extension(std::string_view path);
std::string join_path(std::string_view dir, std::string_view name);
// The parent, or "." when there is none or it is empty.
std::string parent_or_dot(std::string_view path);
// Equal, or a prefix, component by component ("/a/bc" does not start with "/a/b").
bool same_path(std::string_view a, std::string_view b);
bool path_starts_with(std::string_view path, std::string_view base);
// The components of `path` below `base`, joined by "/" ("" for the base
// itself); none unless path_starts_with(path, base).
std::optional<std::string> path_below(std::string_view path, std::string_view base);
// The form in which page paths and canonical paths are compared: a verbatim
// prefix (\\?\) before a drive letter is dropped, and in drive-letter and
// \\server paths backslashes become "/". Other paths, so every ordinary
// path here, stay byte for byte.
std::string comparison_form(std::string_view path);
// Some("{path}") with quotes and backslashes escaped, or None.
std::string debug_path(const std::optional<std::string>& path);

// --- Rules -----------------------------------------------------------------

bool has_parent_component(std::string_view path);
// Errors: path_rejected "path rejected: '..' components are not allowed".
Result<void> reject_parent_components(std::string_view path);

// The canonical path, or, when the path does not exist, the canonical form of
// its nearest existing ancestor with the missing names appended unchecked;
// none when no ancestor canonicalises.
std::optional<std::string> canonical_with_missing_tail(FileSystem& fs, const std::string& path);

// The path (resolved with canonical_with_missing_tail) must lie in the
// canonical root, the root itself included. Errors: "tracked root could not
// be resolved: {os text}", "path escapes the tracked folder".
Result<void> ensure_inside_tracked_root(FileSystem& fs, const std::string& path,
                                        const std::string& root);

// --- Names -----------------------------------------------------------------

// Listings show a name that is not valid UTF-8 with U+FFFD in place of its
// bad bytes, so the page may send back a path that names nothing on disk.
// True when `path` does not exist because its first missing component is such
// a decoded stand-in: its folder holds an entry whose bytes are not UTF-8 and
// decode to it. Callers then refuse with kNameNotUtf8 rather than create a
// second entry beside the real one. Costs nothing unless the path holds U+FFFD.
bool names_undecodable_entry(FileSystem& fs, const std::string& path);

// The atomic-save staging sibling: ".pellimarsyncd-tmp-pl-{16 hex of FNV-1a 64
// of the file name}.pltmp" in the target's directory.
std::string staging_path(std::string_view target);
bool is_staging_file_name(std::string_view name);
// Icon\r, Thumbs.db, .DS_Store, .localized, desktop.ini (any letter case),
// names starting with "._", and staging names.
bool is_system_metadata_name(std::string_view name);
// png, jpg, jpeg, gif, bmp, svg, ico, webp, avif in any letter case.
bool is_image_path(std::string_view path);

// --- Network and device paths for images -------------------------------------

struct ShareKey {
  enum class Kind { kOrdinary, kShare, kInvalid };
  Kind kind = Kind::kOrdinary;
  std::string key;  // "//server/share", "//?/unc/server/share", ...
};
ShareKey network_share_key(std::string_view path);
// "//?/unc/server/share" -> "//server/share"; other keys unchanged.
std::string unc_display_form(std::string_view key);
// Ordinary paths pass; a network or device path passes only when a root lies
// on the same share. Errors: "network and device image paths are not allowed".
Result<void> ensure_local_image_path(std::string_view path, const std::vector<std::string>& roots,
                                     bool compare_plain_form);

}  // namespace app_lib::fs
