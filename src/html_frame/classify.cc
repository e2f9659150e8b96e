/*
 * Decides whether a parsed URL claims to be a frame address, by scheme or web host, and then
 * whether it is exactly one. A claim that fails a later check is malformed, not foreign, and the
 * fragment is not looked at.
 */
#include "html_frame/classify.h"

namespace app_lib::html_frame {

bool is_frame_token(const std::string& token) {
  if (token.size() != 32) return false;
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

FrameUrl classify(const Url& url, bool http_form) {
  bool scheme_form = url.scheme == "plframe";
  bool web_form = (url.scheme == "http" || url.scheme == "https") && url.host == "plframe.localhost";
  if (!scheme_form && !web_form) return {};
  FrameUrl malformed{FrameUrlKind::kMalformed, {}};
  if (scheme_form == http_form) return malformed;
  if (scheme_form && url.host != "localhost") return malformed;
  // The query is tested for presence, not content, so a bare "?" is refused too.
  if (!url.username.empty() || url.password || url.port || url.query) return malformed;
  const std::string& path = url.path;
  if (path.size() < 2 || path[0] != '/') return malformed;
  std::string rest = path.substr(1);
  const std::string suffix = "/index.html";
  // Beyond a bare token only 43 characters can pass: 32 plus the 11 of the suffix.
  if (rest.size() > 32) {
    if (rest.size() != 32 + suffix.size() || rest.compare(32, std::string::npos, suffix) != 0)
      return malformed;
    rest.resize(32);
  }
  if (!is_frame_token(rest)) return malformed;
  return {FrameUrlKind::kFrame, rest};
}

}  // namespace app_lib::html_frame
