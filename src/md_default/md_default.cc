/*
 * Builds the status answer and carries out a change of the default Markdown application. Both
 * entry points start from one helper that settles this program's own id and reduces the registry's
 * list to sorted, distinct candidates, so a change accepts only what a status would show. The
 * registry is asked again on each call.
 */
#include "md_default/md_default.h"

#include <algorithm>

#include <utf8proc.h>

namespace app_lib::md_default {

namespace {

using nlohmann::json;

// Bytes outside A to Z stay untouched, so accented letters in ids must match exactly.
std::string fold_ascii(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Lowers one code point at a time to make a sort key; the text shown keeps its own case.
std::string lower_unicode(const std::string& text) {
  std::string out;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t at = 0;
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  while (at < size) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(bytes + at, size - at, &cp);
    if (n <= 0) {  // not UTF-8: the byte as it is
      out += text[static_cast<size_t>(at)];
      ++at;
      continue;
    }
    // Four bytes hold the longest UTF-8 form of a code point.
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t w = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(w));
    at += n;
  }
  return out;
}

// The current default is not filtered by name as candidates are, so a nameless one shows its id
// instead.
json handler_json(const MarkdownHandler& h) { return {{"id", h.id}, {"name", h.name.empty() ? h.id : h.name}}; }

struct Status {
  std::optional<MarkdownHandler> current;
  std::vector<MarkdownHandler> candidates;
  std::string ours;
};

Result<Status> status_of(MarkdownApps& apps, const std::string& fallback_id) {
  Status s;
  s.ours = apps.own_id();
  if (s.ours.empty()) s.ours = fallback_id;
  if (s.ours.empty()) return Error::unavailable(kNoRunningApp);
  s.current = apps.current_default();
  std::vector<std::string> seen;
  for (auto& h : apps.handlers()) {
    // Skipped before the id is recorded, so a nameless entry does not hide a later named one with
    // the same id.
    if (h.id.empty() || h.name.empty()) continue;
    std::string folded = fold_ascii(h.id);
    // The first entry wins: after "Typora.desktop", a later "typora.desktop" is dropped.
    if (std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
    seen.push_back(folded);
    s.candidates.push_back(std::move(h));
  }
  // Keys compare byte by byte, not by locale, so "émile" comes after "zed".
  std::stable_sort(s.candidates.begin(), s.candidates.end(), [](const MarkdownHandler& a, const MarkdownHandler& b) {
    return lower_unicode(a.name) < lower_unicode(b.name);
  });
  return s;
}

}  // namespace

bool same_id(const std::string& a, const std::string& b) { return fold_ascii(a) == fold_ascii(b); }

Result<json> md_default_status_sync(MarkdownApps& apps, const std::string& fallback_id) {
  auto s = status_of(apps, fallback_id);
  if (!s.ok()) return s.error();
  json candidates = json::array();
  for (const auto& h : s.value().candidates) candidates.push_back(handler_json(h));
  json out = json::object();
  out["current"] = s.value().current ? handler_json(*s.value().current) : json(nullptr);
  out["candidates"] = std::move(candidates);
  out["ours"] = s.value().ours;
  return out;
}

Result<json> md_default_set_sync(MarkdownApps& apps, const std::string& id, const std::string& fallback_id) {
  if (id.find('\0') != std::string::npos) return Error::invalid_argument(kInvalidId);
  auto s = status_of(apps, fallback_id);
  if (!s.ok()) return s.error();
  const auto& candidates = s.value().candidates;
  bool known = same_id(id, s.value().ours) ||
               std::any_of(candidates.begin(), candidates.end(), [&](const MarkdownHandler& h) { return same_id(h.id, id); });
  if (!known) return Error::not_found(kNoLongerAvailable);
  // The registry is asked with the spelling it listed, not the caller's.
  std::string target = same_id(id, s.value().ours) ? s.value().ours : id;
  // A listed candidate's spelling also replaces our own when both match the id.
  for (const auto& h : candidates)
    if (same_id(h.id, id)) target = h.id;
  if (auto set = apps.set_default(target); !set.ok()) return set.error();
  // Read back from the registry, so the answer is what it now reports, or null when it reports no
  // default.
  auto now = apps.current_default();
  return now ? handler_json(*now) : json(nullptr);
}

}  // namespace app_lib::md_default
