/*
 * Turns a reported policy violation into one short warning record. record_csp_violation passes
 * both raw strings through csp_violation_log_line to the two sanitizers, which answer with checked
 * text or a fixed placeholder. Sources are tried as a keyword first and as a URL second, and a URL
 * is rebuilt from its scheme, host and port instead of being trimmed in place.
 */
#include "csp_log/csp_log.h"

#include <cctype>

#include "core/log.h"
#include "core/url.h"

namespace app_lib::csp_log {

namespace {

bool lower_or_dash(const std::string& s, size_t max_len) {
  if (s.empty() || s.size() > max_len) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
  return true;
}

// The list also decides what special answers, so a scheme added here changes how its URLs are
// split as well as which port is left out.
std::optional<int> default_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool special(const std::string& scheme) {
  return default_port(scheme).has_value() || scheme == "file";
}

// Characters the URL standard forbids in a host.
bool valid_host(const std::string& host) {
  // front() needs a non-empty host; sanitize_blocked returns before this call when the host is
  // empty.
  if (host.front() == '[') return host.back() == ']' && host.size() > 2;
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7F) return false;
    switch (c) {
      case '#': case '/': case ':': case '<': case '>': case '?': case '@': case '[': case '\\':
      case ']': case '^': case '|': case '%':
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

std::string sanitize_directive(const std::string& directive) {
  return lower_or_dash(directive, 40) ? directive : "<unknown-directive>";
}

std::string sanitize_blocked(const std::string& blocked) {
  static const std::string kUnparsable = "<unparsable>";
  // Must come before URL parsing: "inline" has no colon and would end as unparsable.
  if (lower_or_dash(blocked, 32)) return blocked;
  // As the URL standard's parser does: trim leading and trailing spaces and
  // control characters, and drop every tab and newline.
  size_t b = 0, e = blocked.size();
  while (b < e && static_cast<unsigned char>(blocked[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(blocked[e - 1]) <= 0x20) --e;
  std::string text;
  for (size_t i = b; i < e; ++i)
    if (blocked[i] != '\t' && blocked[i] != '\n' && blocked[i] != '\r') text += blocked[i];
  auto url = parse_url(text);
  if (!url) return kUnparsable;

  std::string host;
  std::optional<std::string> port;
  // For these schemes only the scheme is used from parse_url. It finds no host in
  // "https:h.example/p", which lacks the "//", so the authority is cut out of the text again here.
  if (special(url->scheme) && url->scheme != "file") {
    // Special schemes always have a host, however many slashes (or
    // backslashes) follow the colon.
    std::string rest = text.substr(text.find(':') + 1);
    size_t start = rest.find_first_not_of("/\\");
    if (start == std::string::npos) return kUnparsable;
    std::string authority = rest.substr(start, rest.find_first_of("/\\?#", start) - start);
    if (size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    size_t colon = authority.rfind(':');
    if (colon != std::string::npos && (authority.rfind(']') == std::string::npos || colon > authority.rfind(']'))) {
      port = authority.substr(colon + 1);
      authority.resize(colon);
    }
    for (auto& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (authority.empty()) return kUnparsable;
    host = authority;
  } else {
    if (!url->has_authority || url->host.empty()) return url->scheme + ":";
    host = url->host;
    port = url->port;
  }
  // Runs after the port is split off, because a colon is forbidden here: "a:1:2" leaves host "a:1"
  // and is refused.
  if (!valid_host(host)) return kUnparsable;
  std::string out = url->scheme + "://" + host;
  if (port && !port->empty()) {
    long number = 0;
    for (char c : *port) {
      if (c < '0' || c > '9') return kUnparsable;
      number = number * 10 + (c - '0');
      // Checking after each digit keeps number at 655359 or less, so a long run of digits cannot
      // overflow it.
      if (number > 65535) return kUnparsable;
    }
    // A scheme without a default port compares unequal to every number and keeps its port. The
    // comparison is numeric, so "0443" is dropped for https too.
    if (default_port(url->scheme) != static_cast<int>(number)) out += ":" + std::to_string(number);
  }
  return out;
}

std::string csp_violation_log_line(const std::string& directive, const std::string& blocked) {
  return "[csp] blocked " + sanitize_directive(directive) + " from " + sanitize_blocked(blocked);
}

void record_csp_violation(const std::string& directive, const std::string& blocked) {
  // Saves the sanitizing work when warnings are off; the log checks the level again under its
  // lock.
  if (!log::enabled(log::Level::kWarn)) return;
  log::warn("app_lib::csp_log", csp_violation_log_line(directive, blocked));
}

}  // namespace app_lib::csp_log
