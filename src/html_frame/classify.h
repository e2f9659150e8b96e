#pragma once

// Recognises preview-frame addresses: plframe://localhost/{token} (and
// "/index.html" after it), or the http form http(s)://plframe.localhost/...
// that other platforms use.

#include <string>

#include "core/url.h"

namespace app_lib::html_frame {

enum class FrameUrlKind { kNotFrame, kMalformed, kFrame };

struct FrameUrl {
  FrameUrlKind kind = FrameUrlKind::kNotFrame;
  std::string token;  // set for kFrame
};

// `http_form` selects which of the two forms is the well-formed one here.
FrameUrl classify(const Url& url, bool http_form);

// 32 characters, each 0-9 or a-f.
bool is_frame_token(const std::string& token);

}  // namespace app_lib::html_frame
