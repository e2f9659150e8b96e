/*
 * Serves granted image files as answers to asset-scheme requests. A grant records a path string
 * with its network flag; a request is decoded back to a path, looked up in that table and, if
 * admitted, waits for a read permit from the local or the network pool before a blocking task
 * opens and reads the file. The lookup runs twice, once to admit and once to serve, and both share
 * the grant table under one mutex. Refusals and failures become answers too, so the page gets a
 * status instead of silence.
 */
#include "image_assets/image_assets.h"

#include <exception>

#include "core/url.h"
#include "fs/os_error.h"
#include "fs/path_rules.h"
#include "navigation_guard/navigation_guard.h"

namespace app_lib::image_assets {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Appends to the headers already there, so the order of calls decides the order on the answer:
// serve() adds type and length first.
void add_standard_headers(SchemeAnswer& answer, const std::string& origin) {
  answer.headers.emplace_back("Access-Control-Allow-Origin", origin);
  answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
}

}  // namespace

// The search for the dot covers the whole path, not just the file name: "/x.d/png" yields "d/png",
// which matches nothing and falls back to the generic type. Answers also carry nosniff, so the
// type chosen here is what the browser goes by.
std::string asset_content_type(const std::string& path) {
  size_t dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  for (char& c : ext) c = ascii_lower(c);
  static const std::pair<const char*, const char*> kTypes[] = {
      {"png", "image/png"},   {"jpg", "image/jpeg"},   {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},   {"bmp", "image/bmp"},    {"webp", "image/webp"},
      {"avif", "image/avif"}, {"svg", "image/svg+xml"}, {"ico", "image/x-icon"},
  };
  for (const auto& [known, type] : kTypes)
    if (ext == known) return type;
  return "application/octet-stream";
}

std::string configured_origin(const config::AppConfig& config, const std::string& label) {
  if (label != config.main_window.label) return "";
  auto url = parse_url(config.main_window.url);
  // A page path without a scheme is one of the bundle's, served by the shell.
  if (!url) url = parse_url(std::string(navigation_guard::kAppScheme) + "://localhost/");
  if (url->scheme == "data") return "null";
  if (!url->has_authority || url->host.empty()) return "null";
  std::string origin = url->scheme + "://" + url->host;
  if (url->port) origin += ":" + *url->port;
  return origin;
}

SchemeAnswer asset_error(int status, const std::string& origin) {
  SchemeAnswer answer;
  answer.status = status;
  add_standard_headers(answer, origin);
  return answer;
}

ImageAssets::ImageAssets(std::shared_ptr<file_io::VolumeProbe> volumes)
    : volumes_(std::move(volumes)),
      local_permits_(AsyncSemaphore::create(kLocalReadPermits)),
      network_permits_(AsyncSemaphore::create(kNetworkReadPermits)) {}

// Granting the same path again overwrites its network flag with the fresh probe result.
void ImageAssets::grant(const std::string& path) {
  // A statfs may stall on a dead network mount: never under the lock.
  bool network = volumes_->is_network(path);
  std::lock_guard lock(mu_);
  grants_[path] = network;
}

// The request path holds the file path as one encoded segment: "/%2Fhome%2Fu%2Fa.png" loses its
// first slash, then decodes to "/home/u/a.png". The lookup compares exact strings, so another
// spelling of a granted file is refused.
std::variant<ImageAssets::Grant, std::string> ImageAssets::resolve(const SchemeCall& call) const {
  auto url = parse_url(call.uri);
  if (!url) return std::string(kInvalidAssetPath);
  std::string_view encoded = url->path;
  if (!encoded.empty() && encoded.front() == '/') encoded.remove_prefix(1);
  auto path = percent_decode_utf8(encoded);
  if (!path) return std::string(kInvalidAssetPath);
  {
    std::lock_guard lock(mu_);
    // The grant is copied out, so the caller can use it after the lock is released.
    if (auto it = grants_.find(*path); it != grants_.end()) return Grant{it->first, it->second};
  }
  // Only text checks below: an ungranted path never reaches the disk.
  if (auto local = fs::ensure_local_image_path(*path, {}, false); !local.ok())
    return local.error().detail();
  return std::string(kNotGranted);
}

// The grant is checked before the method, so a POST to an ungranted path answers 403, not 405. The
// resolve error text is dropped; only the status reaches the page.
std::variant<ImageAssets::Admitted, SchemeAnswer> ImageAssets::admit(const SchemeCall& call,
                                                                     const std::string& origin) const {
  auto resolved = resolve(call);
  if (std::holds_alternative<std::string>(resolved)) return asset_error(403, origin);
  if (call.method == "GET" || call.method == "HEAD")
    return Admitted{std::get<Grant>(resolved).network};
  SchemeAnswer answer = asset_error(405, origin);
  answer.headers.emplace_back("Allow", "GET, HEAD");
  return answer;
}

SchemeAnswer ImageAssets::serve(fs::FileSystem& files, const SchemeCall& call,
                                const std::string& origin) const {
  auto resolved = resolve(call);
  if (std::holds_alternative<std::string>(resolved)) return asset_error(403, origin);
  const std::string& path = std::get<Grant>(resolved).path;

  // Maps a file error to a status; anything neither missing nor denied becomes 500.
  auto status_of = [](const Error& e) {
    if (e.is_not_found()) return 404;
    if (e.code() == ErrorCode::kPermissionDenied) return 403;
    return 500;
  };
  auto file = file_io::open_without_links(files, path);
  if (!file.ok()) return asset_error(status_of(file.error()), origin);
  uint64_t size = file->stat.size;
  std::string body;
  // HEAD reports the size from the open file. GET replaces it with the number of bytes read, so
  // Content-Length matches the body even if the file shrank in between.
  if (call.method != "HEAD") {
    // Never more than the size the file had when it was opened, so a file
    // that keeps growing cannot hold a request (or its memory) forever.
    auto bytes = fs::read_all(files, file->fd.get(), 0, size);
    if (!bytes.ok()) return asset_error(status_of(fs::os_error(bytes.error())), origin);
    body = std::move(bytes).value();
    size = body.size();
  }

  SchemeAnswer answer;
  answer.status = 200;
  std::string type = asset_content_type(path);
  answer.headers.emplace_back("Content-Type", type);
  answer.headers.emplace_back("Content-Length", std::to_string(size));
  add_standard_headers(answer, origin);
  if (type == "image/svg+xml") answer.headers.emplace_back("Content-Security-Policy", kSvgPolicy);
  answer.body = std::move(body);
  return answer;
}

// `env` is captured by reference and must outlive the scheduled work.
void handle_asset_request(Env& env, std::shared_ptr<ImageAssets> assets, SchemeCall call,
                          std::string origin, SchemeReply reply) {
  env.schedule_async([&env, assets = std::move(assets), call = std::move(call),
                      origin = std::move(origin), reply = std::move(reply)]() mutable {
    auto admitted = assets->admit(call, origin);
    if (auto* answer = std::get_if<SchemeAnswer>(&admitted)) {
      reply(std::move(*answer));
      return;
    }
    bool network = std::get<ImageAssets::Admitted>(admitted).network;
    auto& permits = assets->permits(network);
    permits->acquire([&env, assets, call, origin, reply](AsyncSemaphore::Permit permit) mutable {
      // The permit moves into the blocking task, so it stays taken while the task is queued as
      // well as while it reads.
      env.schedule_blocking([&env, assets, call, origin, reply, permit = std::move(permit)]() mutable {
        SchemeAnswer answer;
        // An exception is turned into a 500 here so that the reply is still made.
        try {
          answer = assets->serve(env.file_system(), call, origin);
        } catch (const std::exception&) {
          answer = asset_error(500, origin);
        }
        // Released before replying, so a waiting request need not wait for the reply callback to
        // finish.
        permit.reset();
        reply(std::move(answer));
      });
    });
  });
}

}  // namespace app_lib::image_assets
