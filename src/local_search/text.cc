/*
 * Converts between UTF-8 and UTF-16 and supplies the character rules of the search: validity,
 * lengths, word boundaries, and lower casing that can be traced back to source units. The UTF-16
 * walks go through code_point_at and code_point_before, which hand back an unpaired surrogate as
 * its own value. Each caller then decides: to_utf8 and is_boundary replace it, is_valid_utf16
 * rejects it, lower_case keeps it. The functions share no mutable state.
 */
#include "local_search/text.h"

#include <utf8proc.h>

#include <bit>
#include <cstring>

namespace app_lib::local_search {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The code point at unit i and its length in units.
char32_t code_point_at(std::u16string_view t, size_t i, size_t* len) {
  // An unpaired surrogate has length 1, so a walk that adds the length moves on even in malformed
  // text.
  const char16_t u = t[i];
  if (is_high(u) && i + 1 < t.size() && is_low(t[i + 1])) {
    *len = 2;
    // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (t[i + 1] - 0xDC00);
  }
  *len = 1;
  return u;
}

// The code point ending just before unit p (p > 0) and where it starts.
char32_t code_point_before(std::u16string_view t, size_t p, size_t* start) {
  const char16_t u = t[p - 1];
  // The test p >= 2 comes before the read of t[p - 2]; a low surrogate at the very start counts as
  // unpaired.
  if (is_low(u) && p >= 2 && is_high(t[p - 2])) {
    *start = p - 2;
    return 0x10000 + ((static_cast<char32_t>(t[p - 2]) - 0xD800) << 10) + (u - 0xDC00);
  }
  *start = p - 1;
  return u;
}

// The reverse of the decoding above: 0x1F600 less 0x10000 is 0xF600, which splits into D83D and
// DE00. Values below 0x10000 pass unchanged, lone surrogates included, and lower_case relies on
// that.
void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

utf8proc_category_t category(char32_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) return UTF8PROC_CATEGORY_CS;
  return static_cast<utf8proc_category_t>(utf8proc_category(static_cast<utf8proc_int32_t>(c)));
}

// Letters with case, from the character data utf8proc carries: the cased
// categories plus anything that has a case mapping (circled letters, Roman
// numerals).
bool is_cased(char32_t c) {
  // Setting bit 0x20 folds upper case onto lower case, so one range test covers both; "@" and "["
  // land just outside it.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  const auto cat = category(c);
  if (cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT) return true;
  const auto cp = static_cast<utf8proc_int32_t>(c);
  // Catches U+24B6, for example: a circled letter whose category is symbol but which has a
  // lower-case form.
  return utf8proc_tolower(cp) != cp || utf8proc_toupper(cp) != cp;
}

// Marks, format characters, modifier letters and symbols, and the in-word
// punctuation of word breaking (apostrophes, full stop, colon, middle dot).
bool is_case_ignorable(char32_t c) {
  switch (c) {
    case 0x0027: case 0x002E: case 0x003A: case 0x005E: case 0x0060: case 0x00A8: case 0x00AD:
    case 0x00AF: case 0x00B4: case 0x00B7: case 0x00B8: case 0x0387: case 0x055F: case 0x05F4:
    case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55:
    case 0xFF07: case 0xFF0E: case 0xFF1A:
      return true;
    default:
      break;
  }
  // The ASCII characters that count are all in the switch, so the rest can skip the table lookup.
  if (c < 0x80) return false;
  const auto cat = category(c);
  return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME || cat == UTF8PROC_CATEGORY_CF ||
         cat == UTF8PROC_CATEGORY_LM || cat == UTF8PROC_CATEGORY_SK;
}

// The ASCII branch agrees with the Unicode punctuation categories: $ + < = > ^ ` | ~ are symbols
// and left out, while "_" is included.
bool is_punctuation(char32_t c) {
  if (c < 0x80) {
    return (c >= '!' && c <= '/' && c != '$' && c != '+') || (c >= ':' && c <= '@' && c != '<' && c != '=' && c != '>') ||
           (c >= '[' && c <= '`' && c != '^' && c != '`') || c == '{' || c == '}';
  }
  const auto cat = category(c);
  // Relies on utf8proc numbering its punctuation categories consecutively from PC to PO.
  return cat >= UTF8PROC_CATEGORY_PC && cat <= UTF8PROC_CATEGORY_PO;
}

// Final sigma: a cased letter before (case-ignorables skipped) and none after.
bool is_final_sigma(std::u16string_view t, size_t at, size_t len) {
  bool before = false;
  for (size_t p = at; p > 0;) {
    size_t start = 0;
    const char32_t c = code_point_before(t, p, &start);
    p = start;
    if (is_case_ignorable(c)) continue;
    before = is_cased(c);
    break;
  }
  // A sigma with no letter before it, such as one standing alone, takes the ordinary form.
  if (!before) return false;
  for (size_t i = at + len; i < t.size();) {
    size_t n = 0;
    const char32_t c = code_point_at(t, i, &n);
    i += n;
    if (is_case_ignorable(c)) continue;
    // The first character that is not ignorable decides; reaching the end of the text without one
    // means the sigma is final.
    return !is_cased(c);
  }
  return true;
}

}  // namespace

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  // Enough for any input, since no byte yields more than one unit: four bytes make at most two
  // units from a valid sequence, or four replacements.
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII, nearly all of a note, copied without per-unit checks.
    size_t run = i;
    while (run < s.size() && static_cast<unsigned char>(s[run]) < 0x80) ++run;
    if (run > i) {
      const size_t at = out.size();
      out.resize(at + (run - i));
      for (size_t k = i; k < run; ++k) out[at + (k - i)] = static_cast<char16_t>(s[k]);
      i = run;
      continue;
    }
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    // Each undecodable byte becomes one U+FFFD, and stepping a single byte lets decoding resume at
    // the next valid character: FF FE 61 gives two replacements and "a".
    if (n <= 0) {
      out.push_back(static_cast<char16_t>(kReplacement));
      ++i;
      continue;
    }
    append_utf16(out, static_cast<char32_t>(cp));
    i += static_cast<size_t>(n);
  }
  return out;
}

std::string to_utf8(std::u16string_view t) {
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size();) {
    size_t n = 0;
    char32_t c = code_point_at(t, i, &n);
    i += n;
    // UTF-8 has no form for a surrogate, so an unpaired one is written as U+FFFD.
    if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
    utf8proc_uint8_t buf[4];
    const auto len = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
  }
  return out;
}

static_assert(std::endian::native == std::endian::little, "the ASCII skip reads words little-endian");

// Counts the units to_utf16 would produce without building the string, and gives nullopt at the
// first malformed sequence. "caf\xC3\xA9" is five bytes and four units.
std::optional<size_t> utf16_length_if_valid(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0, units = 0;
  // Checks the bound before reading, so a sequence cut off by the end of the text is invalid and
  // the later looks at p[i + 1] stay inside it.
  auto cont = [&](size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t word;
      // memcpy because p + i need not be aligned for a 64-bit read.
      std::memcpy(&word, p + i, 8);
      const uint64_t high = word & 0x8080808080808080ull;
      if (!high) {
        i += 8;
        units += 8;
        continue;
      }
      // Little-endian: the lowest set bit marks the first non-ASCII byte.
      const size_t ascii = static_cast<size_t>(__builtin_ctzll(high)) / 8;
      i += ascii;
      units += ascii;
    }
    const unsigned char c = p[i];
    // Reached for the last bytes, where fewer than eight remain and the word step does not apply.
    if (c < 0x80) {
      ++i;
      ++units;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(1)) return std::nullopt;
      i += 2;
      ++units;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(1) || !cont(2)) return std::nullopt;
      if (c == 0xE0 && p[i + 1] < 0xA0) return std::nullopt;   // overlong
      if (c == 0xED && p[i + 1] >= 0xA0) return std::nullopt;  // surrogate
      i += 3;
      ++units;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return std::nullopt;
      if (c == 0xF0 && p[i + 1] < 0x90) return std::nullopt;   // overlong
      if (c == 0xF4 && p[i + 1] >= 0x90) return std::nullopt;  // beyond U+10FFFF
      i += 4;
      // Four-byte sequences encode code points from U+10000 up, which take a surrogate pair.
      units += 2;
    } else {
      // Stray continuation bytes, C0 and C1, which could start nothing but overlong forms, and F5
      // to FF.
      return std::nullopt;
    }
  }
  return units;
}

bool is_valid_utf16(std::u16string_view t) {
  for (size_t i = 0; i < t.size();) {
    size_t n = 0;
    const char32_t c = code_point_at(t, i, &n);
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    i += n;
  }
  return true;
}

size_t code_points(std::u16string_view t) {
  size_t count = 0;
  for (size_t i = 0; i < t.size(); ++count) {
    size_t n = 0;
    code_point_at(t, i, &n);
    i += n;
  }
  return count;
}

// The same set as \s in JavaScript: U+FEFF is in it, U+0085 is not.
bool is_search_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Looks just at what precedes p, so in "my-plan" position 3 is a boundary. The start of the text
// returns early because code_point_before needs p > 0.
bool is_boundary(std::u16string_view t, size_t p) {
  if (p == 0) return true;
  size_t start = 0;
  char32_t c = code_point_before(t, p, &start);
  if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
  return is_search_space(c) || is_punctuation(c);
}

Lowered lower_case(std::u16string_view t) {
  Lowered out;
  out.text.reserve(t.size());
  // Switches to mapped output the first time a code point changes length;
  // everything lowered so far mapped one to one.
  auto start_mapping = [&out] {
    out.mapped = true;
    const size_t n = out.text.size();
    out.starts.resize(n);
    out.ends.resize(n);
    for (size_t k = 0; k < n; ++k) {
      out.starts[k] = static_cast<uint32_t>(k);
      out.ends[k] = static_cast<uint32_t>(k + 1);
    }
    // A surrogate pair lowered to a pair: both units span the pair.
    for (size_t k = 0; k + 1 < n; ++k) {
      // Without this, a match could map back to half of a pair.
      if (is_high(out.text[k]) && is_low(out.text[k + 1])) {
        out.ends[k] = static_cast<uint32_t>(k + 2);
        out.starts[k + 1] = static_cast<uint32_t>(k);
        ++k;
      }
    }
  };
  for (size_t i = 0; i < t.size();) {
    const char16_t u = t[i];
    // Once mapping has begun, ASCII takes the longer way below, because its offsets must be
    // recorded too.
    if (u < 0x80 && !out.mapped) {
      out.text.push_back((u >= 'A' && u <= 'Z') ? static_cast<char16_t>(u + 32) : u);
      ++i;
      continue;
    }
    size_t n = 1;
    char32_t lowered;
    char32_t extra = 0;
    if (u < 0x80) {
      lowered = (u >= 'A' && u <= 'Z') ? u + 32 : u;
    } else {
      const char32_t c = code_point_at(t, i, &n);
      if (c >= 0xD800 && c <= 0xDFFF) {
        lowered = c;  // unpaired: unchanged
      } else if (c == 0x0130) {
        // The full lower case of U+0130 is two code points, while utf8proc_tolower returns one.
        lowered = 'i';
        extra = 0x0307;
      } else if (c == 0x03A3) {
        // The context is read from the source t, since the units after i have not been lowered
        // yet.
        lowered = is_final_sigma(t, i, n) ? 0x03C2 : 0x03C3;
      } else {
        lowered = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
      }
    }
    const size_t before = out.text.size();
    append_utf16(out.text, lowered);
    if (extra) append_utf16(out.text, extra);
    const size_t added = out.text.size() - before;
    if (!out.mapped && added != n) {
      // Takes the new units back first: start_mapping records everything in out.text as one to
      // one, which does not hold for them.
      out.text.resize(before);
      start_mapping();
      append_utf16(out.text, lowered);
      if (extra) append_utf16(out.text, extra);
    }
    if (out.mapped) {
      // Every unit produced by this code point gets the whole source span, so a match on any part
      // of it maps back to the full character.
      for (size_t k = before; k < out.text.size(); ++k) {
        out.starts.push_back(static_cast<uint32_t>(i));
        out.ends.push_back(static_cast<uint32_t>(i + n));
      }
    }
    i += n;
  }
  return out;
}

}  // namespace app_lib::local_search
