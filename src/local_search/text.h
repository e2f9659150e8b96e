#pragma once

// UTF-16 text as the page sees it: conversion from the decoded UTF-8 of a
// file, Unicode lower-casing that remembers where each lowered unit came
// from, and the whitespace and word-boundary rules of the content scan.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::local_search {

// Valid UTF-8 in, UTF-16 out (a stray byte becomes U+FFFD).
std::u16string to_utf16(std::string_view utf8);
// UTF-16 out as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::u16string_view utf16);
// The UTF-16 length of strictly valid UTF-8 (no surrogates, no overlongs),
// or none when the bytes are not valid. ASCII runs go eight bytes at a time.
std::optional<size_t> utf16_length_if_valid(std::string_view bytes);
bool is_valid_utf16(std::u16string_view text);
// Code points; a surrogate pair counts one, an unpaired surrogate one.
size_t code_points(std::u16string_view text);

// U+0009..U+000D, U+0020, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000, U+FEFF.
bool is_search_space(char32_t c);
// Position p starts a word: it is 0, or the code point before it is search
// whitespace or punctuation (general category P); an unpaired surrogate
// before it counts as U+FFFD, which is neither.
bool is_boundary(std::u16string_view text, size_t p);

struct Lowered {
  std::u16string text;
  // Only when the lowered text's length differs from the source's: for each
  // lowered unit, the source offsets of the start and the end of the code
  // point it came from.
  bool mapped = false;
  std::vector<uint32_t> starts;
  std::vector<uint32_t> ends;
  uint32_t source_start(size_t l) const { return mapped ? starts[l] : static_cast<uint32_t>(l); }
  uint32_t source_end(size_t l) const { return mapped ? ends[l] : static_cast<uint32_t>(l + 1); }
  // Unit l continues the expansion of the code point unit l-1 came from.
  bool inside_expansion(size_t l) const { return mapped && l > 0 && l < starts.size() && starts[l - 1] == starts[l]; }
};

// Default lower-casing of each code point (U+0130 becomes "i" + U+0307),
// with the final-sigma rule; unpaired surrogates pass through unchanged.
Lowered lower_case(std::u16string_view text);

}  // namespace app_lib::local_search
