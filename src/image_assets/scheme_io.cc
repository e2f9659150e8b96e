/*
 * Looks up answer headers by name and decodes percent-encoded text.
 */
#include "image_assets/scheme_io.h"

#include "core/url.h"
#include "fs/utf8.h"

namespace app_lib::image_assets {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Header names compare without regard to ASCII case. With duplicates the first one wins, and its
// value is returned as a copy.
std::optional<std::string> SchemeAnswer::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i) same = ascii_lower(key[i]) == ascii_lower(name[i]);
    if (same) return value;
  }
  return std::nullopt;
}

// Checked after decoding, because escapes can produce invalid bytes: "%FF" is plain ASCII before
// it.
std::optional<std::string> percent_decode_utf8(std::string_view text) {
  std::string out = percent_decode(text);
  if (!fs::is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace app_lib::image_assets
