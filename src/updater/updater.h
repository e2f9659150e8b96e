#pragma once

// The signed self-update: a manifest names the newest version with its
// package (the executable itself), its size and its minisign signature; a
// package is accepted only when it is newer than the running program, has
// exactly the manifest's size and its signature verifies against the
// compiled-in key. Nothing is written before all three hold, and installing
// swaps the verified bytes in beside the executable with one rename.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/env.h"
#include "core/result.h"
#include "updater/minisign.h"

namespace app_lib::updater {

struct Manifest {
  std::string version;
  std::string url;
  std::string signature;
  uint64_t size = 0;
};

// The platform key under "platforms", e.g. "linux-x86_64".
std::string platform_key();

Result<Manifest> parse_manifest(const std::string& json_text, const std::string& platform);

// Semantic versions: true when `candidate` is newer than `running`
// (pre-releases below their release; build metadata ignored).
bool is_newer_version(const std::string& candidate, const std::string& running);

// GET `url` within `timeout_ms`; a body over `max_bytes` fails.
using Fetch = std::function<Result<std::string>(const std::string& url, int64_t timeout_ms, uint64_t max_bytes)>;

// The largest package taken at all.
inline constexpr uint64_t kMaxPackageBytes = 512ull << 20;

struct UpdaterSettings {
  std::string endpoint;
  std::string public_key;  // minisign key file text, or its base64
  std::string running_version;
};

// One update in flight per page: check, then download, then install.
class Updater {
 public:
  Updater(UpdaterSettings settings, Fetch fetch) : settings_(std::move(settings)), fetch_(std::move(fetch)) {}

  // The newer version, or nothing when the running one is current.
  Result<std::optional<std::string>> check(int64_t timeout_ms);
  // Fetches and verifies the package of the last check; keeps its bytes.
  Result<void> download(int64_t timeout_ms);
  // Verified bytes to install; empty when nothing was downloaded.
  std::optional<std::string> verified_package();

 private:
  UpdaterSettings settings_;
  Fetch fetch_;
  std::mutex mu_;
  std::optional<Manifest> pending_;
  std::optional<std::string> package_;
};

// Writes the package beside `executable` (mode 0755, flushed) and renames it
// over the executable; on any failure the executable is left as it was.
Result<void> install_package(const std::string& executable, const std::string& bytes, int64_t pid);

// The libcurl fetch.
Result<std::string> http_get(const std::string& url, int64_t timeout_ms, uint64_t max_bytes);

}  // namespace app_lib::updater
