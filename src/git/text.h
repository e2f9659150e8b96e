#pragma once

// Byte text helpers shared by the git workers. All pure; git output is bytes
// and the page wants UTF-8. Paths follow the file module's rules
// (fs/path_rules.h).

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

}  // namespace app_lib::git
