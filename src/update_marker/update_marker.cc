/*
 * Hands the version of an update from the process that installs it to the next launch through one
 * small file. record_applying stages the cleaned text and renames it into place; claim_on_launch
 * renames that file to a name with its pid, reads it, deletes it and compares the version with the
 * running one. Both take the path from marker_path and clean versions with sanitize_version, so
 * the final comparison is between texts treated alike. Callers get no error from either: a failure
 * ends in a warning or in an empty result.
 */
#include "update_marker/update_marker.h"

#include "core/log.h"
#include "core/make_dirs.h"

namespace app_lib::update_marker {

namespace {

constexpr const char* kTarget = "app_lib::update_marker";
constexpr size_t kMaxVersionChars = 64;
constexpr size_t kMaxMarkerBytes = 256;

bool kept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '+';
}

// Strict UTF-8 check (no overlongs, no surrogates, nothing above U+10FFFF).
bool valid_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    unsigned min;
    unsigned cp;
    if (c < 0x80) { ++i; continue; }
    // The lead byte gives the sequence length and the top bits of the code point; `min` is the
    // smallest code point that needs that length.
    if ((c & 0xE0) == 0xC0) { len = 2; min = 0x80; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; min = 0x800; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; min = 0x10000; cp = c & 0x07; }
    else return false;
    // A sequence cut off by the end of the text is invalid, which also keeps the loop below within
    // the string.
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms fail against `min`: C0 AF decodes to 0x2F, which is below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string trim(const std::string& s) {
  const char* ws = " \t\n\r\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string sanitize_version(const std::string& text) {
  std::string out;
  // Dropped characters count towards the limit as well. Continuation bytes neither count nor pass
  // kept(), so a multi-byte character uses up one place and adds nothing.
  size_t chars = 0;
  for (char c : text) {
    // A new character starts at every byte that is not a UTF-8 continuation.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++chars > kMaxVersionChars) break;
    if (kept(c)) out += c;
  }
  return out;
}

bool is_version(const std::string& text) {
  std::string core = text.substr(0, text.find('+'));
  core = core.substr(0, core.find('-'));
  int parts = 0;
  size_t start = 0;
  while (true) {
    size_t dot = core.find('.', start);
    std::string part = core.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // This also catches empty text and a trailing dot: for "1.2." the last substr starts at the
    // end of the string, which is allowed and gives an empty part.
    if (part.empty()) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

std::optional<std::string> marker_path(AppHandle& app) {
  std::string dir = app.config_dir();
  if (dir.empty()) {
    log::warn(kTarget, "No app config directory for the update marker: the configuration directory is unavailable");
    return std::nullopt;
  }
  return dir + "/" + kMarkerName;
}

void record_applying(Env& env, AppHandle& app, const std::string& version) {
  auto path = marker_path(app);
  if (!path) return;
  const std::string clean = sanitize_version(version);
  const std::string tmp = *path + ".tmp";
  std::string failure;
  // The chain stops at the first step that fails, so one call logs at most one failure. The
  // temporary file lies beside the marker, which keeps the rename within one directory.
  if (auto made = make_dirs(env, parent_of(*path)); !made.ok()) {
    failure = "failed to create the update marker directory: " + made.error().detail();
  } else if (auto wrote = env.write_file(tmp, clean); !wrote.ok()) {
    failure = "failed to write the temporary update marker: " + wrote.error().detail();
  } else if (auto moved = env.rename(tmp, *path); !moved.ok()) {
    (void)env.remove(tmp);
    failure = "failed to replace the update marker: " + moved.error().detail();
  }
  if (!failure.empty())
    log::warn(kTarget, "Failed to record the update marker before applying " + clean + ": " + failure);
}

std::optional<LaunchNote> claim_on_launch(Env& env, AppHandle& app, long pid) {
  auto path = marker_path(app);
  if (!path) return std::nullopt;
  // Cleaned like the marker text, since the two are compared as strings below.
  const std::string running = sanitize_version(app.version());
  const std::string claimed = *path + ".consumed." + std::to_string(pid);
  // No marker is the usual case and is not worth a line.
  if (!env.rename(*path, claimed).ok()) return std::nullopt;

  std::optional<std::string> marker_version;
  if (auto read = env.read_file(claimed); read.ok()) {
    std::string head = read->substr(0, kMaxMarkerBytes);
    if (valid_utf8(head)) {
      // Trimming has to come before sanitize_version, which counts dropped characters: with 62
      // leading spaces, "0.1.12" would shrink to "0." and be refused.
      std::string text = trim(head);
      if (!text.empty()) {
        std::string clean = sanitize_version(text);
        if (is_version(clean)) marker_version = clean;
      }
    }
  }
  // Done whether or not the content was valid. If it fails, the file still no longer has the name
  // that the next launch looks for.
  if (auto removed = env.remove(claimed); !removed.ok())
    log::warn(kTarget, "Failed to delete the claimed update marker (" + claimed + "): " + removed.error().detail());

  if (!marker_version) return std::nullopt;
  // The whole text must match, suffix included: a marker of "0.2.0-beta.1" on a running "0.2.0"
  // counts as not applied.
  if (*marker_version == running)
    return LaunchNote{"[updater] started on " + running + " after update", true};
  return LaunchNote{"[updater] started on " + running + ", update to " + *marker_version + " did not apply", false};
}

}  // namespace app_lib::update_marker
