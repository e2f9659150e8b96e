/*
 * Keeps the open preview frames in a map from token to document, directory and sequence number.
 * open checks the token, resolves the directory without the lock, then tests for a duplicate,
 * evicts and inserts under one hold of the mutex. serve empties a frame's document but leaves the
 * entry, so the token stays live until close or eviction removes it.
 */
#include "html_frame/html_frames.h"

#include "core/log.h"
#include "html_frame/classify.h"

namespace app_lib::html_frame {

namespace {

// The canonical directory, or none (logged) when it cannot be used.
std::optional<std::string> usable_directory(fs::FileSystem& files, const std::string& directory) {
  auto canonical = files.canonicalize(directory);
  if (canonical.ok()) {
    // A path that canonicalises may still be a file, which has no neighbours to serve.
    auto status = files.stat(canonical.value(), true);
    if (status.ok() && status->is_directory()) return std::move(canonical).value();
  }
  log::warn("app_lib::html_frame", "html frame: directory unavailable; opening without neighbour images");
  return std::nullopt;
}

}  // namespace

HtmlFrames::HtmlFrames() : image_permits_(image_assets::AsyncSemaphore::create(kNeighbourReadPermits)) {}

Result<std::string> HtmlFrames::open(fs::FileSystem& files, const std::string& token, std::string html,
                                     bool http_form, const std::optional<std::string>& directory) {
  if (!is_frame_token(token)) return Error::invalid_argument(kMalformedToken);
  // File-system work before the lock, so queries never wait on a disk.
  std::optional<std::string> kept = directory ? usable_directory(files, *directory) : std::nullopt;

  std::lock_guard lock(mu_);
  // Test and insertion share one lock, so of two opens with the same token only one wins. Being
  // refused before the eviction loop, a duplicate costs no other frame its place.
  if (frames_.count(token)) return Error::invalid_argument(kTokenInUse);
  while (frames_.size() >= kFrameCapacity) {
    // The map is ordered by token, so age has to be found by the smallest sequence. With eight
    // frames open, a ninth removes the one opened first.
    auto oldest = frames_.begin();
    for (auto it = frames_.begin(); it != frames_.end(); ++it)
      if (it->second.sequence < oldest->second.sequence) oldest = it;
    frames_.erase(oldest);
  }
  ++sequence_;
  frames_[token] = Frame{std::move(html), kept, sequence_};

  std::string url = (http_form ? "http://plframe.localhost/" : "plframe://localhost/") + token;
  // Against "/T/index.html" the relative path "b.png" resolves to "/T/b.png"; against "/T" it
  // would become "/b.png" and lose the token.
  if (kept) url += "/index.html";
  return url;
}

void HtmlFrames::close(const std::string& token) {
  std::lock_guard lock(mu_);
  frames_.erase(token);
}

ServeResult HtmlFrames::serve(const std::string& token) {
  std::lock_guard lock(mu_);
  auto it = frames_.find(token);
  if (it == frames_.end()) return {};
  if (!it->second.html) return {ServeKind::kSpent, {}};
  ServeResult out{ServeKind::kServed, std::move(*it->second.html)};
  // Moving the string out leaves the optional engaged, so without the reset a second request would
  // count as served again.
  it->second.html.reset();
  return out;
}

bool HtmlFrames::is_live(const std::string& token) const {
  std::lock_guard lock(mu_);
  return frames_.count(token) == 1;
}

std::optional<std::string> HtmlFrames::directory(const std::string& token) const {
  std::lock_guard lock(mu_);
  auto it = frames_.find(token);
  if (it == frames_.end()) return std::nullopt;
  // Empty for a live frame without a directory as well as for an unknown token; is_live tells the
  // two apart.
  return it->second.directory;
}

size_t HtmlFrames::size() const {
  std::lock_guard lock(mu_);
  return frames_.size();
}

}  // namespace app_lib::html_frame
