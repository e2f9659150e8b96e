/*
 * Answers plframe requests with a document, the spent page, a neighbour image or an empty 404.
 * handle_frame_request queues a task that first tries the URL as a document address and hands it
 * to HtmlFrames::serve; whatever classify does not accept is tried as an image path. Image
 * requests wait for a permit, then read on the blocking pool, and look the frame up again after
 * each wait because it can be closed at any time.
 */
#include "html_frame/frame_server.h"

#include "core/url.h"
#include "fs/path_rules.h"
#include "html_frame/classify.h"
#include "html_frame/neighbour_image.h"

namespace app_lib::html_frame {

namespace {

using image_assets::SchemeAnswer;

SchemeAnswer empty_404() { return SchemeAnswer{}; }

// Two missing directories count as equal, a missing and a present one do not; optional's own
// comparison would skip the path rules of fs::same_path.
bool same_directory(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && !b;
  return fs::same_path(*a, *b);
}

struct ImageRequest {
  std::string token;
  std::string relative_path;
};

// "/{token}/{relative path}" whose token part alone is a well-formed frame
// address; a query is ignored, credentials or a port are not.
std::optional<ImageRequest> image_request(const Url& url) {
  if (url.path.empty() || url.path[0] != '/') return std::nullopt;
  size_t slash = url.path.find('/', 1);
  if (slash == std::string::npos) return std::nullopt;
  // "/T/img/a.png" splits into token "T" and relative path "img/a.png", without the slash between
  // them.
  ImageRequest out{url.path.substr(1, slash - 1), url.path.substr(slash + 1)};
  // Rebuilding the address with only the token as its path lets classify apply the same scheme,
  // host, credential and port checks as for documents. The query has to go first, since classify
  // refuses one.
  Url document = url;
  document.path = "/" + out.token;
  document.query.reset();
  FrameUrl frame = classify(document, false);
  if (frame.kind != FrameUrlKind::kFrame || frame.token != out.token) return std::nullopt;
  return out;
}

void serve_image(Env& env, std::shared_ptr<HtmlFrames> frames, ImageRequest request,
                 image_assets::SchemeReply reply) {
  auto directory = frames->directory(request.token);
  if (!directory) return reply(empty_404());
  auto& permits = frames->image_permits();
  // The callback captures env by reference, so env must outlive the waiting requests; the registry
  // is kept alive by its shared pointer.
  permits->acquire([&env, frames, request, directory, reply](image_assets::AsyncSemaphore::Permit permit) {
    // The frame may have been closed, or reopened elsewhere, while waiting.
    if (!same_directory(frames->directory(request.token), directory)) return reply(empty_404());
    env.schedule_blocking([&env, frames, request, directory, reply, permit]() mutable {
      SchemeAnswer answer;
      // Checked again because the task may have queued on the pool after the permit was granted.
      if (same_directory(frames->directory(request.token), directory)) {
        auto image = allowed_neighbour_image(env.file_system(), *directory, request.relative_path, false);
        if (image && frames->is_live(request.token))
          answer = frame_response(std::move(image->bytes), image->content_type);
      }
      // Gives the slot to the next waiting read before the answer is delivered.
      permit.reset();
      // A frame closed during the read gets nothing of its directory.
      if (answer.status == 200 && !frames->is_live(request.token)) answer = empty_404();
      reply(std::move(answer));
    });
  });
}

}  // namespace

SchemeAnswer frame_response(std::string body, const std::string& content_type) {
  // A line break would end the header and let the rest of the value pass as another one.
  if (content_type.empty() || content_type.find_first_of("\r\n", 0) != std::string::npos ||
      content_type.find('\0') != std::string::npos)
    return empty_404();
  bool image = content_type.rfind("image/", 0) == 0;
  SchemeAnswer answer;
  answer.status = 200;
  answer.headers = {
      {"Content-Type", content_type},
      {"Content-Security-Policy", image ? kImagePolicy : kDocumentPolicy},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
  };
  answer.body = std::move(body);
  return answer;
}

std::string spent_page(const std::string& token) {
  // The token is put into the script unescaped. handle_frame_request passes one that classify
  // accepted, 32 hex digits, so it cannot end the string literal.
  return "<!doctype html><meta charset=\"utf-8\"><script>parent.postMessage({type:\"pl-frame-spent\",token:\"" +
         token + "\"},\"*\")</script>";
}

void handle_frame_request(Env& env, std::shared_ptr<HtmlFrames> frames, image_assets::SchemeCall call,
                          image_assets::SchemeReply reply) {
  env.schedule_async([&env, frames = std::move(frames), call = std::move(call), reply = std::move(reply)]() {
    // A HEAD or POST must not use up the one serving of the document.
    if (call.method != "GET") return reply(empty_404());
    auto url = parse_url(call.uri);
    if (!url) return reply(empty_404());
    FrameUrl frame = classify(*url, false);
    if (frame.kind == FrameUrlKind::kFrame) {
      ServeResult served = frames->serve(frame.token);
      // Each case returns, so a document address never reaches the image path below, not even for
      // an unknown token.
      switch (served.kind) {
        case ServeKind::kServed:
          return reply(frame_response(std::move(served.html), kDocumentType));
        case ServeKind::kSpent:
          return reply(frame_response(spent_page(frame.token), kDocumentType));
        case ServeKind::kUnknown:
          return reply(empty_404());
      }
    }
    auto image = image_request(*url);
    if (!image) return reply(empty_404());
    serve_image(env, frames, std::move(*image), reply);
  });
}

}  // namespace app_lib::html_frame
