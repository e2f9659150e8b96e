/*
 * Splits an absolute URL by cutting pieces off in a fixed order: scheme, fragment, query, then
 * authority and path. The order matters: a '?' after '#' belongs to the fragment, and a '/' or '@'
 * in the query must not be taken for part of the authority. Only the scheme's form is checked;
 * host and port are returned as text for the caller to judge.
 */
#include "core/url.h"

#include <cctype>

namespace app_lib {

namespace {
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

std::optional<Url> parse_url(const std::string& text) {
  Url u;
  u.text = text;
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  }
  u.scheme = lower(text.substr(0, colon));
  std::string rest = text.substr(colon + 1);

  if (size_t hash = rest.find('#'); hash != std::string::npos) {
    u.fragment = rest.substr(hash + 1);
    rest.resize(hash);
  }
  if (size_t q = rest.find('?'); q != std::string::npos) {
    u.query = rest.substr(q + 1);
    rest.resize(q);
  }
  if (rest.rfind("//", 0) == 0) {
    u.has_authority = true;
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    u.path = slash == std::string::npos ? "" : rest.substr(slash);
    // The last '@' ends the user information, so "u:p@q@h" gives user "u", password "p@q" and host
    // "h".
    if (size_t at = authority.rfind('@'); at != std::string::npos) {
      std::string userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      if (size_t c = userinfo.find(':'); c != std::string::npos) {
        u.username = userinfo.substr(0, c);
        u.password = userinfo.substr(c + 1);
      } else {
        u.username = userinfo;
      }
    }
    // A bracketed IPv6 host keeps its colons.
    size_t port_colon = authority.rfind(':');
    size_t bracket = authority.rfind(']');
    // In "[::1]:80" the last colon (5) lies after the bracket (4) and starts the port; in "[::1]"
    // it lies before it, so there is no port. "h:" gives a port that is present but empty.
    if (port_colon != std::string::npos && (bracket == std::string::npos || port_colon > bracket)) {
      u.port = authority.substr(port_colon + 1);
      authority.resize(port_colon);
    }
    u.host = lower(authority);
  } else {
    u.path = rest;
  }
  return u;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%41" gives 4 * 16 + 1 = 65, the letter A.
        out += static_cast<char>(hi * 16 + lo);
        // Together with the loop's own step this passes the whole triple, so decoded bytes are not
        // decoded again: "%2541" becomes "%41".
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace app_lib
