#include "local_search/matcher.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <unordered_map>

#include "local_search/text.h"

namespace app_lib::local_search {

namespace {

constexpr size_t kBefore = 40;
constexpr size_t kAfter = 60;

// UTF-16 units of valid UTF-8: one per sequence, two for four-byte ones.
size_t utf16_units(std::string_view utf8) {
  size_t n = 0, i = 0;
  const char* p = utf8.data();
  for (; i + 8 <= utf8.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (!(word & 0x8080808080808080ull)) {
      n += 8;
      continue;
    }
    for (size_t k = 0; k < 8; ++k) {
      const auto c = static_cast<unsigned char>(p[i + k]);
      n += ((c & 0xC0) != 0x80) + (c >= 0xF0);
    }
  }
  for (; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    n += ((c & 0xC0) != 0x80) + (c >= 0xF0);
  }
  return n;
}

// Steps back over up to `points` characters of valid UTF-8 from byte `at`.
size_t back_chars(std::string_view s, size_t at, size_t points) {
  while (at > 0 && points > 0) {
    --at;
    while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
    --points;
  }
  return at;
}
size_t forward_chars(std::string_view s, size_t at, size_t points) {
  while (at < s.size() && points > 0) {
    ++at;
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
    --points;
  }
  return at;
}

std::vector<std::u16string_view> split_pieces(std::u16string_view s) {
  std::vector<std::u16string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_search_space(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !is_search_space(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Overlapping multi-pattern matching over UTF-16 units. Units no pattern
// uses share class 0, which always leads back to the root. A needle of a few
// words gets a complete transition table (one lookup per unit); the table
// grows with states times distinct units (a needle of sixteen 500-character
// CJK words would need over a gigabyte), so beyond kDenseTableEntries the
// automaton keeps each state's own edges, sorted, and follows failure links
// while it runs: memory linear in the needle, time still linear in the text.
class Automaton {
 public:
  static constexpr size_t kDenseTableEntries = size_t{1} << 22;  // 16 MiB of int32

  explicit Automaton(const std::vector<std::u16string>& patterns, size_t dense_limit = kDenseTableEntries)
      : classes_(65536, 0) {
    for (const auto& p : patterns)
      for (char16_t u : p)
        if (!classes_[u]) classes_[u] = static_cast<uint16_t>(width_++);
    root_.assign(width_, 0);
    nodes_.emplace_back();
    outputs_.emplace_back();
    for (size_t p = 0; p < patterns.size(); ++p) {
      int32_t node = 0;
      for (char16_t u : patterns[p]) {
        const uint16_t c = classes_[u];
        int32_t next = node == 0 ? root_[c] : edge_unsorted(node, c);
        if (next <= 0) {
          next = static_cast<int32_t>(nodes_.size());
          nodes_.emplace_back();
          outputs_.emplace_back();
          if (node == 0) root_[c] = next;
          else nodes_[node].edges.emplace_back(c, next);
        }
        node = next;
      }
      outputs_[node].push_back(static_cast<uint32_t>(p));
      lengths_.push_back(static_cast<uint32_t>(patterns[p].size()));
    }
    for (auto& n : nodes_) std::sort(n.edges.begin(), n.edges.end());

    // Failure links and merged outputs, breadth first.
    std::vector<int32_t> order;
    order.reserve(nodes_.size());
    for (size_t c = 0; c < width_; ++c)
      if (root_[c] > 0) order.push_back(root_[c]);
    for (size_t k = 0; k < order.size(); ++k) {
      const int32_t node = order[k];
      const auto& merged = outputs_[nodes_[node].fail];
      outputs_[node].insert(outputs_[node].end(), merged.begin(), merged.end());
      for (const auto& [c, next] : nodes_[node].edges) {
        nodes_[next].fail = step(nodes_[node].fail, c);
        order.push_back(next);
      }
    }

    has_output_.resize(outputs_.size());
    for (size_t k = 0; k < outputs_.size(); ++k) has_output_[k] = !outputs_[k].empty();

    if (nodes_.size() * width_ <= dense_limit) {
      delta_.assign(nodes_.size() * width_, 0);
      std::copy(root_.begin(), root_.end(), delta_.begin());
      for (const int32_t node : order) {
        int32_t* row = &delta_[static_cast<size_t>(node) * width_];
        const int32_t* via_fail = &delta_[static_cast<size_t>(nodes_[node].fail) * width_];
        std::copy(via_fail, via_fail + width_, row);
        for (const auto& [c, next] : nodes_[node].edges) row[c] = next;
      }
    }
  }

  bool dense() const { return !delta_.empty(); }

  // Calls found(pattern, start) for every occurrence, in order of its end.
  template <typename Unit, typename Found>
  void run(std::basic_string_view<Unit> text, Found found) const {
    int32_t state = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const uint16_t c = classes_[static_cast<std::make_unsigned_t<Unit>>(text[i])];
      if (dense()) state = delta_[static_cast<size_t>(state) * width_ + c];
      else state = c == 0 ? 0 : step(state, c);
      if (!has_output_[state]) continue;
      for (uint32_t p : outputs_[state]) found(p, i + 1 - lengths_[p]);
    }
  }

 private:
  struct Node {
    std::vector<std::pair<uint16_t, int32_t>> edges;  // sorted by class once built
    int32_t fail = 0;
  };

  int32_t edge_unsorted(int32_t node, uint16_t c) const {
    for (const auto& [k, next] : nodes_[node].edges)
      if (k == c) return next;
    return 0;
  }
  int32_t edge(int32_t node, uint16_t c) const {
    const auto& edges = nodes_[node].edges;
    auto it = std::lower_bound(edges.begin(), edges.end(), std::pair<uint16_t, int32_t>(c, 0));
    return it != edges.end() && it->first == c ? it->second : 0;
  }
  // The state after unit class `c` from `state`, through the failure links.
  int32_t step(int32_t state, uint16_t c) const {
    while (state != 0) {
      if (int32_t next = edge(state, c)) return next;
      state = nodes_[state].fail;
    }
    return root_[c];
  }

  std::vector<uint16_t> classes_;
  size_t width_ = 1;
  std::vector<int32_t> root_;  // the root's edges by class; 0: stay at the root
  std::vector<Node> nodes_;
  std::vector<int32_t> delta_;  // complete table, when small enough
  std::vector<std::vector<uint32_t>> outputs_;
  std::vector<char> has_output_;  // per state: whether outputs_ is non-empty (a compact test)
  std::vector<uint32_t> lengths_;
};

struct Term {
  std::u16string text;
  bool single = false;
  bool is_long = false;
};

struct Phrase {
  std::u16string text;
  std::vector<uint32_t> boundaries;
};

Phrase make_phrase(std::u16string text) {
  Phrase p;
  p.boundaries.push_back(0);
  bool first = true;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_search_space(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !is_search_space(text[j])) ++j;
    if (j > i) {
      if (!first && code_points(std::u16string_view(text).substr(i, j - i)) == 1)
        p.boundaries.push_back(static_cast<uint32_t>(i));
      first = false;
    }
    i = j;
  }
  p.text = std::move(text);
  return p;
}

std::u16string trim(std::u16string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && is_search_space(s[a])) ++a;
  while (b > a && is_search_space(s[b - 1])) --b;
  return std::u16string(s.substr(a, b - a));
}

// The needle as a literal for the expression. RE2's case folding leaves the
// final sigma out of sigma's case orbit, so every sigma becomes a class of
// all three forms ("ΣΑΣ" must find "σας").
std::string quote_folding_sigma(std::u16string_view needle) {
  std::string out;
  size_t from = 0;
  for (size_t i = 0; i <= needle.size(); ++i) {
    const bool sigma = i < needle.size() && (needle[i] == 0x03A3 || needle[i] == 0x03C3 || needle[i] == 0x03C2);
    if (i < needle.size() && !sigma) continue;
    out += RE2::QuoteMeta(to_utf8(needle.substr(from, i - from)));
    if (sigma) out += "[\\x{3A3}\\x{3C3}\\x{3C2}]";
    from = i + 1;
  }
  return out;
}

// First occurrence of `needle` in `text` (Knuth-Morris-Pratt).
std::optional<size_t> kmp_find(std::u16string_view text, std::u16string_view needle,
                               const std::vector<size_t>& failure) {
  if (needle.empty()) return 0;
  size_t k = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != needle[k]) k = failure[k - 1];
    if (text[i] == needle[k]) ++k;
    if (k == needle.size()) return i + 1 - k;
  }
  return std::nullopt;
}

}  // namespace

namespace {

// The snippet of a part of the text: `text` holds the units from `offset`
// on, `total` is the whole text's length, and the part covers the window.
std::u16string snippet_of_part(std::u16string_view text, size_t offset, size_t total, size_t a_global, size_t n,
                               std::vector<std::pair<uint32_t, uint32_t>>* ranges) {
  const size_t s_global = std::min(a_global < kBefore ? size_t{0} : a_global - kBefore, total);
  const size_t from = std::min(a_global, total);
  const size_t e_global = std::max(s_global, std::min(total, from + std::min(n, total) + kAfter));
  const size_t s = s_global - offset;
  const size_t e = std::min(e_global - offset, text.size());
  const size_t length = total - offset;
  std::u16string out;
  if (s_global > 0) out = u"...";
  std::vector<size_t> pos(e - s + 1);
  bool after_lf = false;
  for (size_t i = s; i < e; ++i) {
    pos[i - s] = out.size();
    const char16_t u = text[i];
    if (u == u'\n') {
      if (!after_lf) out.push_back(u' ');
      after_lf = true;
    } else {
      out.push_back(u);
      after_lf = false;
    }
  }
  pos[e - s] = out.size();
  if (e < length) out += u"...";
  size_t front = 0;
  while (front < out.size() && is_search_space(out[front])) ++front;
  size_t back = out.size();
  while (back > front && is_search_space(out[back - 1])) --back;
  out = out.substr(front, back - front);
  if (ranges) {
    auto place = [&](size_t source) {
      const size_t p = pos[source - s];
      return static_cast<uint32_t>(std::min(p < front ? 0 : p - front, out.size()));
    };
    std::vector<std::pair<uint32_t, uint32_t>> moved;
    for (auto [rs, re] : *ranges) {
      if (rs < s || rs >= e) continue;
      moved.emplace_back(place(rs), place(std::min<size_t>(re, e)));
    }
    *ranges = std::move(moved);
  }
  return out;
}

}  // namespace

std::u16string make_snippet(std::u16string_view text, size_t a, size_t n,
                            std::vector<std::pair<uint32_t, uint32_t>>* ranges) {
  return snippet_of_part(text, 0, text.size(), a, n, ranges);
}

// A document as the multi-term matching reads it: its lowered units and the
// way offsets into them go back to the text's own UTF-16 offsets.
struct UnicodeDocument {
  explicit UnicodeDocument(std::u16string t) : text(std::move(t)), lowered(lower_case(text)) {}
  std::u16string_view units() const { return lowered.text; }
  size_t source_start(size_t l) const { return lowered.source_start(l); }
  size_t source_end(size_t l) const { return lowered.source_end(l); }
  bool inside_expansion(size_t l) const { return lowered.inside_expansion(l); }
  bool boundary(size_t o) const { return is_boundary(text, o); }
  std::u16string snippet(size_t a, size_t n, std::vector<std::pair<uint32_t, uint32_t>>* ranges) const {
    return make_snippet(text, a, n, ranges);
  }
  const std::u16string text;
  const Lowered lowered;
};

// An ASCII text (most notes): one unit per byte, lowered one to one, so no
// UTF-16 copy of the whole text is made; only the snippet's window is.
struct AsciiDocument {
  explicit AsciiDocument(std::string_view t) : text(t), lowered(t) {
    for (char& c : lowered)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  std::string_view units() const { return lowered; }
  size_t source_start(size_t l) const { return l; }
  size_t source_end(size_t l) const { return l + 1; }
  bool inside_expansion(size_t) const { return false; }
  bool boundary(size_t o) const {
    if (o == 0) return true;
    const char16_t before[2] = {static_cast<char16_t>(text[o - 1]), u'x'};
    return is_boundary(std::u16string_view(before, 2), 1);
  }
  std::u16string snippet(size_t a, size_t n, std::vector<std::pair<uint32_t, uint32_t>>* ranges) const {
    const size_t from = a < kBefore ? 0 : std::min(a - kBefore, text.size());
    const size_t to = std::min(text.size(), a + n + kAfter + 1);
    std::vector<std::pair<uint32_t, uint32_t>> local;
    for (auto [rs, re] : *ranges)
      if (rs >= from) local.emplace_back(static_cast<uint32_t>(rs - from), static_cast<uint32_t>(re - from));
    *ranges = std::move(local);
    const std::u16string part = to_utf16(text.substr(from, to - from));
    return snippet_of_part(part, from, text.size(), a, n, ranges);
  }
  const std::string_view text;
  std::string lowered;
};

struct Matcher::Impl {
  enum class Kind { kNothing, kTerms, kRegex, kLongWord };
  Kind kind = Kind::kNothing;
  uint64_t fallback_length = 0;
  // Terms
  std::vector<Term> terms;
  std::vector<Phrase> phrases;
  size_t longest_term = 0;
  std::unique_ptr<Automaton> automaton;
  // Some long term, ignoring case, when every long term is ASCII: a
  // document without one cannot be a hit, and this finds that without
  // converting and lowering the whole text.
  std::unique_ptr<RE2> long_terms;
  // Single word
  std::unique_ptr<RE2> regex;
  std::u16string lowered_needle;
  std::vector<size_t> failure;

  template <typename Document>
  std::optional<ContentMatch> match_terms(const Document& doc) const;
};

Matcher::Matcher(std::u16string_view needle, uint64_t fallback_length) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.fallback_length = fallback_length;
  if (code_points(needle) < 3) return;
  const auto pieces = split_pieces(needle);
  if (pieces.empty()) return;
  if (pieces.size() == 1) {
    if (needle.size() <= kMaxRegexUnits) {
      if (!is_valid_utf16(needle)) return;  // decoded document text never holds one
      RE2::Options options;
      options.set_log_errors(false);
      options.set_max_mem(64 << 20);
      m.regex = std::make_unique<RE2>("(?i:" + quote_folding_sigma(needle) + ")", options);
      if (!m.regex->ok()) return;
      m.kind = Impl::Kind::kRegex;
    } else {
      m.lowered_needle = lower_case(needle).text;
      m.failure.assign(m.lowered_needle.size(), 0);
      for (size_t i = 1, k = 0; i < m.lowered_needle.size(); ++i) {
        while (k > 0 && m.lowered_needle[i] != m.lowered_needle[k]) k = m.failure[k - 1];
        if (m.lowered_needle[i] == m.lowered_needle[k]) ++k;
        m.failure[i] = k;
      }
      m.kind = Impl::Kind::kLongWord;
    }
    return;
  }
  std::unordered_map<std::u16string, size_t> index;
  std::vector<std::u16string> lowered_pieces;
  bool dropped = false;
  for (auto piece : pieces) {
    std::u16string lowered = lower_case(piece).text;
    const size_t points = code_points(lowered);
    const bool single = points == 1, is_long = points > 2;
    if (auto it = index.find(lowered); it != index.end()) {
      m.terms[it->second].single = m.terms[it->second].single && single;
      m.terms[it->second].is_long = m.terms[it->second].is_long || is_long;
    } else if (m.terms.size() < kMaxTerms) {
      index.emplace(lowered, m.terms.size());
      m.terms.push_back({lowered, single, is_long});
    } else {
      dropped = true;
    }
    lowered_pieces.push_back(std::move(lowered));
  }
  std::u16string joined;
  for (const auto& p : lowered_pieces) {
    if (!index.count(p)) continue;
    if (!joined.empty()) joined.push_back(u' ');
    joined += p;
  }
  m.phrases.push_back(make_phrase(joined));
  if (!dropped) {
    std::u16string whole = lower_case(trim(needle)).text;
    if (whole != joined) m.phrases.push_back(make_phrase(std::move(whole)));
  }
  std::vector<std::u16string> patterns;
  for (const auto& t : m.terms) {
    patterns.push_back(t.text);
    m.longest_term = std::max(m.longest_term, t.text.size());
  }
  for (const auto& p : m.phrases) patterns.push_back(p.text);
  m.automaton = std::make_unique<Automaton>(patterns);
  m.kind = Impl::Kind::kTerms;

  std::string alternatives;
  for (const auto& t : m.terms) {
    if (!t.is_long) continue;
    if (std::any_of(t.text.begin(), t.text.end(), [](char16_t u) { return u >= 0x80; })) return;
    if (!alternatives.empty()) alternatives += '|';
    alternatives += RE2::QuoteMeta(to_utf8(t.text));
  }
  if (alternatives.empty()) return;
  RE2::Options options;
  options.set_log_errors(false);
  auto filter = std::make_unique<RE2>("(?i:" + alternatives + ")", options);
  if (filter->ok()) m.long_terms = std::move(filter);
}

Matcher::~Matcher() = default;

bool Matcher::can_match() const { return impl_->kind != Impl::Kind::kNothing; }

template <typename Document>
std::optional<ContentMatch> Matcher::Impl::match_terms(const Document& doc) const {
  const size_t term_count = terms.size();
  std::vector<char> found(term_count, 0);
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> recorded(term_count);
  bool any_long = false, phrase_found = false;
  size_t anchor_start = std::numeric_limits<size_t>::max(), anchor_end = 0, anchor_term = 0;
  automaton->run(doc.units(), [&](uint32_t p, size_t l) {
    if (p < term_count) {
      const Term& term = terms[p];
      const size_t o = doc.source_start(l);
      const size_t f = doc.source_end(l + term.text.size() - 1);
      if (term.single && (doc.inside_expansion(l) || !doc.boundary(o))) return;
      found[p] = 1;
      if (o < anchor_start || (o == anchor_start && p < anchor_term)) {
        anchor_start = o;
        anchor_end = f;
        anchor_term = p;
      }
      any_long = any_long || term.is_long;
      if (o < anchor_start + longest_term + kAfter) recorded[p].emplace_back(o, f);
      return;
    }
    if (phrase_found) return;
    for (uint32_t b : phrases[p - term_count].boundaries) {
      const size_t at = l + b;
      if (doc.inside_expansion(at) || !doc.boundary(doc.source_start(at))) return;
    }
    phrase_found = true;
  });
  if (!any_long) return std::nullopt;  // also covers "no term found"
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const auto& r : recorded) ranges.insert(ranges.end(), r.begin(), r.end());
  ContentMatch hit;
  hit.snippet = doc.snippet(anchor_start, anchor_end - anchor_start, &ranges);
  const auto matched = static_cast<uint32_t>(std::count(found.begin(), found.end(), 1));
  hit.matched_terms = matched;
  hit.phrase_match = matched == term_count && phrase_found;
  hit.ranges = std::move(ranges);
  return hit;
}

std::optional<ContentMatch> Matcher::match(std::string_view utf8_text, std::optional<size_t> known_units) const {
  const Impl& m = *impl_;
  if (m.kind == Impl::Kind::kNothing) return std::nullopt;
  const size_t units = known_units ? *known_units : utf16_units(utf8_text);
  if (units > kMaxDocumentUnits) return std::nullopt;
  switch (m.kind) {
    case Impl::Kind::kRegex: {
      re2::StringPiece found;
      const re2::StringPiece whole(utf8_text.data(), utf8_text.size());
      if (!m.regex->Match(whole, 0, whole.size(), RE2::UNANCHORED, &found, 1)) return std::nullopt;
      const auto before = static_cast<size_t>(found.data() - utf8_text.data());
      const size_t start = utf16_units(utf8_text.substr(0, before));
      const size_t length = utf16_units(std::string_view(found.data(), found.size()));
      // Only the characters around the match are converted: enough before
      // and after it to cover the window even if every one is a pair.
      const size_t b0 = back_chars(utf8_text, before, kBefore + 1);
      const size_t b1 = forward_chars(utf8_text, before + found.size(), kAfter + 1);
      const size_t offset = start - utf16_units(utf8_text.substr(b0, before - b0));
      const std::u16string part = to_utf16(utf8_text.substr(b0, b1 - b0));
      return ContentMatch{snippet_of_part(part, offset, units, start, length, nullptr), {}, {}, {}};
    }
    case Impl::Kind::kLongWord: {
      const std::u16string text = to_utf16(utf8_text);
      const Lowered lowered = lower_case(text);
      const auto at = kmp_find(lowered.text, m.lowered_needle, m.failure);
      if (!at) return std::nullopt;
      // The lowered offset goes back through the offset table: lowering can
      // change lengths (U+0130), so it is not a source offset by itself.
      return ContentMatch{make_snippet(text, lowered.source_start(*at), m.fallback_length), {}, {}, {}};
    }
    case Impl::Kind::kTerms:
      // Only U+0130 lowers into ASCII beyond what the expression's case
      // folding covers (to "i" and a combining dot), so a text holding it
      // takes the full path.
      if (m.long_terms && utf8_text.find("\xC4\xB0") == std::string_view::npos &&
          !RE2::PartialMatch(re2::StringPiece(utf8_text.data(), utf8_text.size()), *m.long_terms))
        return std::nullopt;
      // UTF-16 units equal to bytes: every byte is ASCII.
      if (units == utf8_text.size()) return m.match_terms(AsciiDocument(utf8_text));
      return m.match_terms(UnicodeDocument(to_utf16(utf8_text)));
    case Impl::Kind::kNothing:
      break;
  }
  return std::nullopt;
}

}  // namespace app_lib::local_search
