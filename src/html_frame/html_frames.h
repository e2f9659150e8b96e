#pragma once

// The registry of open preview frames. The page registers an HTML document
// under a one-time token it made; the frame then loads it from the plframe
// scheme, which hands the document out exactly once. The navigation guard
// lets a frame address load only while its token is live.
//
// Thread safety: every method may be called from any thread. One mutex
// guards the map and the counter and is never held during file-system work.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "fs/file_system.h"
#include "image_assets/async_semaphore.h"

namespace app_lib::html_frame {

inline constexpr size_t kFrameCapacity = 8;
inline constexpr size_t kNeighbourReadPermits = 4;
inline constexpr const char* kMalformedToken = "html frame: malformed token";
inline constexpr const char* kTokenInUse = "html frame: token already in use";
inline constexpr const char* kOpenTaskFailed = "html frame: open task failed";

enum class ServeKind { kServed, kSpent, kUnknown };
struct ServeResult {
  ServeKind kind = ServeKind::kUnknown;
  std::string html;  // kServed only
};

class HtmlFrames {
 public:
  HtmlFrames();

  // Registers `html` under `token` and answers the frame URL:
  // plframe://localhost/{token} (http://plframe.localhost/{token} when
  // `http_form`), with "/index.html" appended when `directory` canonicalises
  // to a directory, so relative image paths resolve under the token. An
  // unusable directory is logged and dropped. At capacity the oldest frames
  // are evicted first.
  // Errors (detail): kMalformedToken, kTokenInUse (the frame is untouched).
  // `files` is touched (outside the lock) only when `directory` is given.
  Result<std::string> open(fs::FileSystem& files, const std::string& token, std::string html,
                           bool http_form, const std::optional<std::string>& directory);

  // Removes the frame if present.
  void close(const std::string& token);

  // The document the first time, kSpent afterwards (the frame stays
  // registered), kUnknown for a token that is not registered.
  ServeResult serve(const std::string& token);

  bool is_live(const std::string& token) const;

  // The canonical directory whose images the frame may load.
  std::optional<std::string> directory(const std::string& token) const;

  size_t size() const;

  // Bounds concurrent neighbour-image reads; never closed.
  const std::shared_ptr<image_assets::AsyncSemaphore>& image_permits() const { return image_permits_; }

 private:
  struct Frame {
    std::optional<std::string> html;  // until served once
    std::optional<std::string> directory;
    uint64_t sequence = 0;
  };
  std::shared_ptr<image_assets::AsyncSemaphore> image_permits_;
  mutable std::mutex mu_;
  std::map<std::string, Frame, std::less<>> frames_;
  uint64_t sequence_ = 0;
};

}  // namespace app_lib::html_frame
