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

// The streaming form of decode_utf8_lossy: appends the decoded text of
// `bytes` to `out` and returns how many bytes it consumed. Unless `final`,
// a sequence cut off by the end of `bytes` (at most 3 bytes) is left
// unconsumed for the caller to put in front of the next chunk, so decoding
// a file chunk by chunk gives exactly the text of decoding it whole.
size_t decode_utf8_lossy_chunk(std::string_view bytes, bool final, std::string& out);

}  // namespace app_lib::fs
