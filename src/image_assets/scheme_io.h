#pragma once

// One request of a custom URL scheme and its answer, in the host modules' own
// terms; start-up adapts them to the shell's scheme API.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app_lib::image_assets {

struct SchemeCall {
  std::string uri;      // as the web view gives it (percent-encoded)
  std::string method;   // "GET", "HEAD", ...
  std::string webview;  // label of the requesting web view
};

struct SchemeAnswer {
  int status = 404;
  // Content-Type, when there is one, is among the headers.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(const std::string& name) const;
};

// Called exactly once per request, from any thread.
using SchemeReply = std::function<void(SchemeAnswer)>;

// Decodes %XY escapes (a "%" not followed by two hex digits stays as it is);
// none when the result is not valid UTF-8.
std::optional<std::string> percent_decode_utf8(std::string_view text);

}  // namespace app_lib::image_assets
