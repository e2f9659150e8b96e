#pragma once

// Byte and path text helpers shared by the git workers. All pure; git output
// is bytes, the page wants UTF-8, and paths are compared by component.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::git {

// The bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view trim_space(std::string_view text);
// Split at every `sep`; "a,,b" gives three pieces, "" gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char sep);
std::string ascii_lower(std::string_view text);
bool all_hex(std::string_view text);

// Absolute path helpers on "/"-separated text; nothing touches the disk.
// `path` equals `root` or lies below it, compared by whole components, so
// /a/bc is not inside /a/b.
bool path_within(std::string_view path, std::string_view root);
// The part of `path` below `root` ("" for the root itself), or nothing when
// `path` is not within `root`.
std::optional<std::string> strip_root(std::string_view path, std::string_view root);
std::string join_path(std::string_view dir, std::string_view rel);
// "/a/b.md" -> "/a", "/a" -> "/", "/" -> nothing, "b.md" -> nothing.
std::optional<std::string> parent_dir(std::string_view path);
// The last component, or nothing for "/" and paths ending in "/" or "..".
std::optional<std::string> file_name(std::string_view path);

}  // namespace app_lib::git
