#pragma once

// Keeps the web view on the application: only the app page origin, srcdoc
// frames and live preview frames may load; everything else is cancelled and
// logged by scheme and host only.

#include <string>

#include "core/url.h"
#include "html_frame/html_frames.h"

namespace app_lib::navigation_guard {

// The scheme under which the shell serves the page bundle.
inline constexpr const char* kAppScheme = "app";

// True when the navigation must be refused. `frames` may be null (no registry).
bool allow_navigation_refuses(const std::string& url_text, bool frames_allowed, bool http_frame_form,
                              const html_frame::HtmlFrames* frames);

// The log text for a URL: "{scheme}://{host}", or "{scheme}:<opaque>".
std::string origin_text(const std::string& url_text);

// The hook: true lets the navigation proceed. Logs each refusal at warning level.
bool on_navigation(const std::string& url_text, const html_frame::HtmlFrames* frames);

}  // namespace app_lib::navigation_guard
