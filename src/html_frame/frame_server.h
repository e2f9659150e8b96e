#pragma once

// The plframe scheme: plframe://localhost/{token} (or .../index.html) serves
// the frame's document once and the spent page after that; any other path
// below the token is a neighbour image from the frame's directory. Every
// refusal is an empty 404 and nothing is logged per request.

#include <memory>
#include <string>

#include "core/env.h"
#include "html_frame/html_frames.h"
#include "image_assets/scheme_io.h"

namespace app_lib::html_frame {

inline constexpr const char* kDocumentType = "text/html; charset=utf-8";
inline constexpr const char* kDocumentPolicy = "sandbox allow-scripts";
inline constexpr const char* kImagePolicy = "sandbox; script-src 'none'";

// 200 with Content-Type, the sandbox policy (the image one for image/*
// types), "Cache-Control: no-store" and "X-Content-Type-Options: nosniff";
// an empty 404 when the content type cannot be a header value.
image_assets::SchemeAnswer frame_response(std::string body, const std::string& content_type);

// The page a repeated document request gets: its one script tells the parent
// page that the token is spent, so the page registers the document again.
std::string spent_page(const std::string& token);

// Answers one request. Runs as a task on the asynchronous runtime; image
// reads wait for one of the registry's 4 permits without holding a thread
// and run on the blocking pool. `reply` is called exactly once.
void handle_frame_request(Env& env, std::shared_ptr<HtmlFrames> frames, image_assets::SchemeCall call,
                          image_assets::SchemeReply reply);

}  // namespace app_lib::html_frame
