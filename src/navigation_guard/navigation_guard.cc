/*
 * Decides whether the web view may follow a navigation. The address is parsed and classified, then
 * checked against the application origin, the srcdoc form or the registry of live frames. The hook
 * turns the refusal into a permission and logs only a shortened address.
 */
#include "navigation_guard/navigation_guard.h"

#include "core/log.h"
#include "html_frame/classify.h"

namespace app_lib::navigation_guard {

bool allow_navigation_refuses(const std::string& url_text, bool frames_allowed, bool http_frame_form,
                              const html_frame::HtmlFrames* frames) {
  auto url = parse_url(url_text);
  if (!url) return true;
  auto frame = html_frame::classify(*url, http_frame_form);
  switch (frame.kind) {
    case html_frame::FrameUrlKind::kNotFrame:
      if (url->scheme == kAppScheme && url->has_authority && url->host == "localhost") return false;
      if (url_text.size() >= 12 && url_text.rfind("about:srcdoc", 0) == 0) return false;
      return true;
    case html_frame::FrameUrlKind::kMalformed:
      return true;
    case html_frame::FrameUrlKind::kFrame:
      return !(frames_allowed && frames && frames->is_live(frame.token));
  }
  return true;
}

std::string origin_text(const std::string& url_text) {
  auto url = parse_url(url_text);
  if (!url) return "<unparsable>";
  if (url->has_authority && !url->host.empty()) return url->scheme + "://" + url->host;
  return url->scheme + ":<opaque>";
}

bool on_navigation(const std::string& url_text, const html_frame::HtmlFrames* frames) {
  // Linux uses the plframe:// form of frame addresses.
  bool refuse = allow_navigation_refuses(url_text, true, false, frames);
  // The level is tested first so that the log text is not built when warnings are off.
  if (refuse && log::enabled(log::Level::kWarn)) {
    log::warn("app_lib::navigation_guard",
              "[navigation-guard] refusing off-origin navigation to " + origin_text(url_text));
  }
  return !refuse;
}

}  // namespace app_lib::navigation_guard
