#pragma once

// The asset scheme: local images reach the page only as
// asset://localhost/{percent-encoded absolute path}?v={version}, and only
// after fs_resolve_image_asset granted that exact path. The grant table is
// never pruned: a granted path stays servable until exit.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "config/app_config.h"
#include "core/env.h"
#include "image_assets/async_semaphore.h"
#include "image_assets/file_io.h"
#include "image_assets/scheme_io.h"

namespace app_lib::image_assets {

inline constexpr size_t kLocalReadPermits = 16;
inline constexpr size_t kNetworkReadPermits = 4;
inline constexpr const char* kNotGranted = "asset path not granted";
inline constexpr const char* kInvalidAssetPath = "invalid asset path";
// Served with every SVG: the image may be opened as a document, and then its
// scripts must not run in the asset origin.
inline constexpr const char* kSvgPolicy = "default-src 'none'; style-src 'unsafe-inline'; sandbox";

// Content-Type by the text after the last "." (ASCII case-insensitive);
// "application/octet-stream" for anything else.
std::string asset_content_type(const std::string& path);

// The origin the scheme's answers allow ("Access-Control-Allow-Origin") for
// the web view with this label: the origin of its window's page, "null" for
// a data: page or one without host, "" when no window has the label.
std::string configured_origin(const config::AppConfig& config, const std::string& label);

class ImageAssets {
 public:
  explicit ImageAssets(std::shared_ptr<file_io::VolumeProbe> volumes);

  // Makes the scheme serve exactly `path` from now on, remembering whether
  // it lies on a network volume (asked outside the lock). Any thread.
  void grant(const std::string& path);

  struct Admitted {
    bool network = false;
  };
  // The checks before any read: 403 for a path that is not granted (no file
  // system access is made for it), 405 with "Allow" for a method other than
  // GET and HEAD; otherwise admitted with the grant's network flag.
  std::variant<Admitted, SchemeAnswer> admit(const SchemeCall& call, const std::string& origin) const;

  // Resolves again, opens without following links and reads: 200 with
  // Content-Type and Content-Length (no body for HEAD), 403 for refusals and
  // permission errors, 404 for a missing file, 500 otherwise. Blocking.
  SchemeAnswer serve(fs::FileSystem& files, const SchemeCall& call, const std::string& origin) const;

  // The read permits: 4 for network volumes, 16 for local ones.
  const std::shared_ptr<AsyncSemaphore>& permits(bool network) const {
    return network ? network_permits_ : local_permits_;
  }

 private:
  struct Grant {
    std::string path;
    bool network = false;
  };
  // Decodes the request path and looks it up; the error text on failure.
  std::variant<Grant, std::string> resolve(const SchemeCall& call) const;

  std::shared_ptr<file_io::VolumeProbe> volumes_;
  mutable std::mutex mu_;
  std::map<std::string, bool, std::less<>> grants_;
  std::shared_ptr<AsyncSemaphore> local_permits_;
  std::shared_ptr<AsyncSemaphore> network_permits_;
};

// An answer with only the two headers every asset response carries.
SchemeAnswer asset_error(int status, const std::string& origin);

// Answers one request of the asset scheme on the asynchronous runtime: admit,
// then wait for a read permit (without holding a thread) and serve from
// env.file_system() on the blocking pool.
// `reply` is called exactly once, from any thread; a failed read answers 500.
void handle_asset_request(Env& env, std::shared_ptr<ImageAssets> assets, SchemeCall call,
                          std::string origin, SchemeReply reply);

}  // namespace app_lib::image_assets
