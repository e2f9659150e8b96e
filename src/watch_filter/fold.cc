/*
 * Brings path text into one comparable form with the help of utf8proc. fold_path converts
 * separators if asked, then composes with nfc_string, then lowers the case with lower_case. Pure
 * ASCII text takes a shortcut in each of the three and never reaches the library. For other text,
 * lower_case decodes to code points first, because the form of a sigma depends on its neighbours.
 */
#include "watch_filter/fold.h"

#include <utf8proc.h>

#include <cstdlib>
#include <vector>

namespace app_lib::watch_filter {

namespace {

bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

std::vector<utf8proc_int32_t> code_points(std::string_view text) {
  std::vector<utf8proc_int32_t> out;
  // There are at most as many code points as bytes, so the vector does not grow again.
  out.reserve(text.size());
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
    if (n <= 0) {  // not reachable for text that came through a lossy decode
      c = 0xFFFD;
      n = 1;
    }
    out.push_back(c);
    p += n;
    left -= n;
  }
  return out;
}

void append_utf8(std::string& out, utf8proc_int32_t c) {
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(c, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

bool is_cased(utf8proc_int32_t c) {
  // Title-case letters such as "ǅ" are neither upper nor lower case, but still count as cased.
  return utf8proc_islower(c) || utf8proc_isupper(c) ||
         utf8proc_category(c) == UTF8PROC_CATEGORY_LT;
}

// Case_Ignorable: marks, format characters, modifiers, and the word-internal
// punctuation of the word-break rules (apostrophes, full stops, colons).
bool is_case_ignorable(utf8proc_int32_t c) {
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      break;
  }
  switch (c) {
    case 0x0027: case 0x002E: case 0x003A: case 0x00B7: case 0x0387: case 0x055F:
    case 0x05F4: case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13:
    case 0xFE52: case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
      return true;
    default:
      return false;
  }
}

// Σ becomes ς when a cased letter precedes it (case-ignorables skipped) and
// none follows it.
bool is_final_sigma(const std::vector<utf8proc_int32_t>& cps, size_t i) {
  // A sigma with no cased letter before it, such as one standing alone, is not final and becomes
  // "σ".
  bool before = false;
  for (size_t j = i; j-- > 0;) {
    if (is_case_ignorable(cps[j])) continue;
    before = is_cased(cps[j]);
    break;
  }
  if (!before) return false;
  // In "ΟΔΟΣ/x" the slash is neither ignorable nor cased, so the sigma is final and becomes "ς".
  // In "ΟΔΟΣ.md" the full stop is skipped and the cased "m" follows, so it becomes "σ".
  for (size_t j = i + 1; j < cps.size(); ++j) {
    if (is_case_ignorable(cps[j])) continue;
    return !is_cased(cps[j]);
  }
  return true;
}

}  // namespace

std::string nfc_string(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                    static_cast<utf8proc_ssize_t>(text.size()), &out,
                                    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // A negative count is utf8proc's error code, for instance for invalid UTF-8.
  if (n < 0 || !out) return std::string(text);
  std::string result(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
  // utf8proc_map allocates its result with malloc, so it is freed here once copied.
  std::free(out);
  return result;
}

std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (is_ascii(text)) {
    for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    return out;
  }
  auto cps = code_points(text);
  for (size_t i = 0; i < cps.size(); ++i) {
    utf8proc_int32_t c = cps[i];
    if (c == 0x0130) {  // İ: the one unconditional one-to-many lower-case mapping
      // The bytes are "i" followed by U+0307, the combining dot above.
      out += "i\xCC\x87";
    } else if (c == 0x03A3) {
      append_utf8(out, is_final_sigma(cps, i) ? 0x03C2 : 0x03C3);
    } else {
      append_utf8(out, utf8proc_tolower(c));
    }
  }
  return out;
}

std::string fold_path(std::string_view text, bool convert_backslashes) {
  if (is_ascii(text)) {  // the common case: NFC is the identity, lower case one byte each
    // One pass does both jobs; it must give the same result as the general path below.
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      else if (c == '\\' && convert_backslashes) c = '/';
    }
    return out;
  }
  std::string s(text);
  // The backslash is a single ASCII byte that never occurs inside a longer UTF-8 sequence, so
  // replacing bytes cannot damage a character.
  if (convert_backslashes)
    for (char& c : s)
      if (c == '\\') c = '/';
  return lower_case(nfc_string(s));
}

}  // namespace app_lib::watch_filter
