#pragma once

// A small absolute-URL parser for the decisions the host makes about URLs
// (navigation, frame and asset addresses). It splits, lower-cases the scheme
// and host, and decodes nothing.

#include <optional>
#include <string>
#include <string_view>

namespace app_lib {

struct Url {
  std::string text;      // the input, unchanged
  std::string scheme;    // lower-case, without ':'
  bool has_authority = false;  // "//" followed the scheme
  std::string username;
  std::optional<std::string> password;
  std::string host;      // lower-case
  std::optional<std::string> port;
  std::string path;      // as written ("/a/b", or the opaque part)
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Nothing when the text has no valid scheme.
std::optional<Url> parse_url(const std::string& text);

// "%XX" sequences as bytes; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace app_lib
