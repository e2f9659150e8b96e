#include "local_search/matcher.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "local_search/text.h"

namespace app_lib::local_search {
namespace {

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

std::u16string u(const std::string& utf8) { return to_utf16(utf8); }

TEST(LowerCase, FoldsWithFinalSigmaAndKeepsSourceOffsets) {
  struct Case {
    std::string text, lowered;
    std::vector<uint32_t> starts;  // empty: lowered one to one
  } cases[] = {
      {"ΣΑΣ", "σας", {}},
      {"ΑΣ Β", "ας β", {}},
      {"Σ.", "σ.", {}},                   // nothing cased before it
      {"ΑΣ'Α", "ασ'α", {}},               // a cased letter after the apostrophe
      {"\xF0\x90\x90\x80x", "\xF0\x90\x90\xA8x", {}},  // a pair lowered to a pair
      {"aİb", "ai\xCC\x87" "b", {0, 1, 1, 2}},        // one unit becomes two
      {"\xF0\x90\x90\x80İ", "\xF0\x90\x90\xA8i\xCC\x87", {0, 0, 2, 2}},
  };
  for (const auto& c : cases) {
    const Lowered l = lower_case(u(c.text));
    EXPECT_EQ(l.text, u(c.lowered)) << c.text;
    EXPECT_EQ(l.mapped, !c.starts.empty()) << c.text;
    if (l.mapped) {
      EXPECT_EQ(l.starts, c.starts) << c.text;
    }
  }
  // An unpaired surrogate passes through.
  EXPECT_EQ(lower_case(std::u16string(1, u'\xD800') + u"A").text, std::u16string(1, u'\xD800') + u"a");
}

TEST(Boundary, FollowsWhitespaceAndPunctuationOnly) {
  const std::u16string t = u"a b,c$d\u3000e" + std::u16string(1, u'\xDC00') + u"f";
  EXPECT_TRUE(is_boundary(t, 0));
  EXPECT_TRUE(is_boundary(t, 2));   // after a space
  EXPECT_TRUE(is_boundary(t, 4));   // after a comma
  EXPECT_FALSE(is_boundary(t, 6));  // "$" is a symbol
  EXPECT_TRUE(is_boundary(t, 8));   // ideographic space
  EXPECT_FALSE(is_boundary(t, 10)); // unpaired surrogate counts as U+FFFD
  EXPECT_FALSE(is_boundary(t, 1));
}

TEST(Utf8Length, CountsUnitsOfStrictlyValidTextOnly) {
  const struct {
    std::string bytes;
    std::optional<size_t> units;
  } cases[] = {
      {"plain ascii text, longer than eight", 35},
      {"caf\xC3\xA9 \xCE\xBB \xE2\x82\xAC \xF0\x9F\x98\x80", 11},  // the pair counts two
      {"\xC0\xAF", std::nullopt},              // overlong
      {"\xE0\x80\xAF", std::nullopt},          // overlong
      {"\xED\xA0\x80", std::nullopt},          // a surrogate
      {"\xF4\x90\x80\x80", std::nullopt},      // beyond U+10FFFF
      {"abcdefgh\xE2\x82", std::nullopt},       // cut off at the end
      {"\x80", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_length_if_valid(c.bytes), c.units) << c.bytes;
}

struct MatchCase {
  const char* name;
  std::string needle;
  std::string text;
  bool hit;
  std::string snippet = {};
  std::optional<uint32_t> terms = {};
  std::optional<bool> phrase = {};
  Ranges ranges = {};
};

TEST(Matcher, MatchesDocumentsAsTheSidebarExpects) {
  const std::string long_line(500, 'x');
  const MatchCase cases[] = {
      {"two words and a phrase", "a cat", "a cat sat on the mat", true, "a cat sat on the mat", 2, true,
       {{0, 1}, {2, 5}}},
      {"single letter needs a boundary", "a cat", "concat sat", true, "concat sat", 1, false, {{3, 6}}},
      {"only short terms", "ab cd", "ab cd ab cd", false},
      {"two letters", "ab", "ab ab", false},
      {"blank needle", "   ", "a   b", false},
      {"final sigma", "ΣΑΣ", "λέμε σας τώρα", true, "λέμε σας τώρα"},
      {"mixed case word", "CaT", "The cAt sat", true, "The cAt sat"},
      {"surrogate pairs count two units", "😀 cat", "x 😀 cat", true, "x 😀 cat", 2, true, {{2, 4}, {5, 8}}},
      {"lowering that grows", "İstanbul city", "Go to İstanbul city now", true, "Go to İstanbul city now", 2,
       true, {{6, 14}, {15, 19}}},
      {"phrase words out of order", "cat dog", "dog cat", true, "dog cat", 2, false, {{4, 7}, {0, 3}}},
      // U+0130 lowers to "i" and a combining dot: "taxi" is in the lowered
      // text although no case folding of the source holds it.
      {"a dotted capital I lowers into an ASCII term", "taxi ride", "TAXİ now", true, "TAXİ now", 1, false,
       {{0, 4}}},
      {"the Kelvin sign lowers to k", "kilo gram", "\u212AILO x", true, "\u212AILO x", 1, false, {{0, 4}}},
      {"repeated terms merge", "cat cat dog", "cat cat dog", true, "cat cat dog", 2, true, {{0, 3}, {4, 7}, {8, 11}}},
      {"line feeds collapse", "bbb", "a\n\n\nbbb", true, "a bbb"},
      {"carriage returns kept", "bbb", "a\r\nbbb", true, "a\r bbb"},
      {"match near the start", "find", std::string(10, 'y') + "find" + long_line, true,
       std::string(10, 'y') + "find" + std::string(60, 'x') + "..."},
      {"match deep in a line", "find", long_line + "find", true, "..." + std::string(40, 'x') + "find"},
  };
  for (const auto& c : cases) {
    Matcher m(u(c.needle), 0);
    auto hit = m.match(c.text);
    ASSERT_EQ(hit.has_value(), c.hit) << c.name;
    if (!hit) continue;
    EXPECT_EQ(hit->snippet, u(c.snippet)) << c.name;
    EXPECT_EQ(hit->matched_terms, c.terms) << c.name;
    EXPECT_EQ(hit->phrase_match, c.phrase) << c.name;
    if (c.terms) {
      EXPECT_EQ(*hit->ranges, c.ranges) << c.name;
    }
  }
}

// A needle of many long words in a large alphabet once built a transition
// table of states times distinct units: sixteen words of 500 distinct CJK
// characters took 1.4 GB. It must cost memory in proportion to the needle.
TEST(Matcher, ANeedleOfManyLongWordsInALargeAlphabetStaysSmall) {
  auto piece = [](int k) {
    std::u16string p;
    for (int i = 0; i < 500; ++i) p.push_back(static_cast<char16_t>(0x4E00 + k * 500 + i));
    return p;
  };
  std::u16string needle;
  for (int k = 0; k < 16; ++k) needle += (k ? u" " : u"") + piece(k);
  auto peak_kb = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
  };
  const long before = peak_kb();
  Matcher m(needle, 0);
  ASSERT_TRUE(m.can_match());
  EXPECT_LT(peak_kb() - before, 200L * 1024) << "KiB of peak memory added by one matcher";

  auto utf8 = [](const std::u16string& t) { return to_utf8(t); };
  auto two = m.match("intro " + utf8(piece(3)) + " middle " + utf8(piece(7)) + " end");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->matched_terms, 2u);
  EXPECT_EQ(two->phrase_match, false);
  EXPECT_EQ(two->ranges->front(), (std::pair<uint32_t, uint32_t>{6, 506}));
  EXPECT_EQ(two->snippet.substr(0, 6), u"intro ");

  auto whole = m.match("x " + utf8(needle) + " y");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->matched_terms, 16u);
  EXPECT_EQ(whole->phrase_match, true);
  // One piece cut short matches none of the words.
  EXPECT_FALSE(m.match(utf8(piece(5).substr(0, 499))));
}

// ASCII notes are matched without a UTF-16 copy of the whole text; the
// answer must be that of the general path. A last character that is not
// ASCII ("\u00AC" instead of "~", one unit either way, neither a letter nor
// a boundary) sends the same text down the general path.
TEST(Matcher, AsciiNotesMatchAsTheGeneralPathDoes) {
  const char* words[] = {"a", "cat", "Cat", "sat", "the", "mat,", "(dog)", "x", "\n", "\n\n", "catalog", "-cat-", "CAT."};
  const char* needles[] = {"a cat", "cat sat", "dog mat", "the catalog", "x cat dog", "sat a"};
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const int count = 5 + static_cast<int>(next() % 120);
    for (int i = 0; i < count; ++i) {
      text += words[next() % std::size(words)];
      text += next() % 5 == 0 ? "" : " ";
    }
    for (const char* needle : needles) {
      Matcher m(u(needle), 0);
      auto ascii = m.match(text + "~");
      auto general = m.match(text + "\u00AC");
      ASSERT_EQ(ascii.has_value(), general.has_value()) << text << " / " << needle;
      if (!ascii) continue;
      std::u16string expected = general->snippet;
      if (!expected.empty() && expected.back() == u'\u00AC') expected.back() = u'~';
      EXPECT_EQ(ascii->snippet, expected) << text << " / " << needle;
      EXPECT_EQ(ascii->matched_terms, general->matched_terms) << text << " / " << needle;
      EXPECT_EQ(ascii->phrase_match, general->phrase_match) << text << " / " << needle;
      EXPECT_EQ(ascii->ranges, general->ranges) << text << " / " << needle;
    }
  }
}

TEST(Matcher, RangesAreSnippetOffsets) {
  // Forty units before the anchor are cut to "..." + 40; ranges follow.
  const std::string text = std::string(50, '-') + " big\n\ncat " + std::string(100, '-') + " cat";
  Matcher m(u"big cat", 0);
  auto hit = m.match(text);
  ASSERT_TRUE(hit);
  const std::u16string expected = u"..." + u(std::string(39, '-') + " big cat " + std::string(54, '-')) + u"...";
  EXPECT_EQ(hit->snippet, expected);
  // "big" at snippet 43, "cat" at 47 (the line feeds became one space); the
  // last "cat" lies outside the window.
  EXPECT_EQ(*hit->ranges, (Ranges{{43, 46}, {47, 50}}));
}

TEST(Matcher, LongWordsUseLoweredSearchAndMapOffsetsBack) {
  const std::string word(2000, 'w');
  const std::string upper(2000, 'W');
  // Fifty U+0130 grow by fifty units when lowered; the snippet must still
  // start forty units before the word in the source text.
  std::string prefix;
  for (int i = 0; i < 50; ++i) prefix += "İ";
  const std::u16string text = u(prefix + " " + word);
  Matcher m(u(upper), 7);
  auto hit = m.match(prefix + " " + word);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->snippet, u"..." + text.substr(11, 40 + 7 + 60) + u"...");
  EXPECT_FALSE(hit->matched_terms);

  // A thousand units still go through the expression, which reports the
  // matched length itself.
  Matcher shorter(u(std::string(1000, 'W')), 7);
  auto exact = shorter.match(std::string(1000, 'w'));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->snippet.size(), 1000u);
}

TEST(Matcher, RefusesOversizedDocumentsAndBrokenNeedles) {
  std::string big(kMaxDocumentUnits, 'a');
  big += "cat";
  EXPECT_FALSE(Matcher(u"cat", 0).match(big));
  EXPECT_TRUE(Matcher(u"cat", 0).match(big.substr(3)));
  const std::u16string unpaired = u"ab" + std::u16string(1, u'\xD800');
  EXPECT_FALSE(Matcher(unpaired, 0).can_match());
}

}  // namespace
}  // namespace app_lib::local_search
