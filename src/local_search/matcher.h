#pragma once

// Matching one document's text against the scan needle: the multi-term
// path (Aho-Corasick over lowered UTF-16 units, terms and phrases at once),
// the single-word path (case-insensitive regular expression, or lowered
// substring search for very long words), and the snippet around the match.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app_lib::local_search {

inline constexpr size_t kMaxDocumentUnits = 1'048'576;
inline constexpr size_t kMaxTerms = 16;
inline constexpr size_t kMaxRegexUnits = 1'024;

struct ContentMatch {
  std::u16string snippet;
  // Multi-term needles only.
  std::optional<bool> phrase_match;
  std::optional<uint32_t> matched_terms;
  std::optional<std::vector<std::pair<uint32_t, uint32_t>>> ranges;  // [start, end) in the snippet
};

// The snippet around a match at UTF-16 offset `start` of length `length`:
// 40 units before, 60 after, "..." where the text goes on, line feed runs as
// one space, outer whitespace removed. `ranges` (source offsets) are moved
// into snippet offsets in place: those starting outside the window are
// dropped, ends clamped to the window.
std::u16string make_snippet(std::u16string_view text, size_t start, size_t length,
                            std::vector<std::pair<uint32_t, uint32_t>>* ranges = nullptr);

class Matcher {
 public:
  // Builds the matcher for a needle given as UTF-16 units. Never fails: a
  // needle that can match nothing gives a matcher that finds nothing.
  Matcher(std::u16string_view needle, uint64_t fallback_length);
  ~Matcher();
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // False for needles under 3 code points, blank ones, and single words
  // holding an unpaired surrogate.
  bool can_match() const;
  // The hit for one document's decoded text, if any; `utf16_units` is the
  // text's UTF-16 length when the caller knows it. Thread-safe.
  std::optional<ContentMatch> match(std::string_view utf8_text, std::optional<size_t> utf16_units = {}) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace app_lib::local_search
