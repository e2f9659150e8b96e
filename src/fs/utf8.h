#pragma once

// UTF-8 checks of file contents and path names.

#include <string>
#include <string_view>

namespace app_lib::fs {

// Decodes bytes as UTF-8, replacing each maximal invalid subpart (the
// Unicode "substitution of maximal subparts" rule, as browsers decode) with
// U+FFFD. A byte-order mark stays.
std::string decode_utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace app_lib::fs
