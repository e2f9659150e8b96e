/*
 * Finds a newer build of the running program, fetches and verifies it, and swaps it in. check
 * reads the manifest through the injected fetch and parks a newer one in pending_; download turns
 * that into verified bytes in package_, which verified_package hands out for install_package to
 * write. Those two members are the state the steps share, and mu_ guards them without being held
 * during a transfer. check has to succeed first, because download refuses to run without a pending
 * manifest. http_get is the libcurl form of the fetch, with collect as its size-limited sink.
 */
#include "updater/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

namespace app_lib::updater {

namespace {

// After a successful parse_version, core holds exactly three numbers; an empty pre means a
// release, which ranks above its pre-releases.
struct Version {
  std::vector<uint64_t> core;
  std::vector<std::string> pre;
};

std::optional<Version> parse_version(const std::string& text) {
  // Build metadata is cut first, so the dash in "1.0.0+a-b" does not start a pre-release.
  std::string rest = text.substr(0, text.find('+'));
  Version v;
  std::string pre;
  if (auto dash = rest.find('-'); dash != std::string::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
  }
  size_t at = 0;
  while (true) {
    size_t dot = rest.find('.', at);
    std::string part = rest.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    // Eighteen digits stay below 10^18 and fit in 64 bits, so stoull cannot throw on a part that
    // passes. Empty parts, as in "1..2", fail here as well.
    if (part.empty() || part.size() > 18 || part.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    v.core.push_back(std::stoull(part));
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  if (v.core.size() != 3) return std::nullopt;
  for (size_t a = 0; !pre.empty() && a <= pre.size();) {
    size_t dot = pre.find('.', a);
    v.pre.push_back(pre.substr(a, dot == std::string::npos ? std::string::npos : dot - a));
    if (dot == std::string::npos) break;
    a = dot + 1;
  }
  return v;
}

// Pre-release identifiers: numbers below words, numbers by value, words by bytes.
int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // With "1.0.0" against "1.0.0-rc.1" only the first list is empty, and the answer is 1: the
  // release is newer.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = a[i].find_first_not_of("0123456789") == std::string::npos;
    bool bn = b[i].find_first_not_of("0123456789") == std::string::npos;
    if (an && bn) {
      // Digit strings of different length are ordered by length, so nothing is converted and
      // nothing can overflow: "2" is below "10", although byte order says otherwise.
      if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    } else if (an != bn) {
      return an ? -1 : 1;
    } else if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  // The pair http_get registers: the body and its byte limit. The limit is tested before
  // appending, so the body never grows past it.
  auto* sink = static_cast<std::pair<std::string*, uint64_t>*>(user);
  if (sink->first->size() + size * count > sink->second) return 0;  // aborts the transfer
  sink->first->append(data, size * count);
  return size * count;
}

}  // namespace

std::string platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

Result<Manifest> parse_manifest(const std::string& json_text, const std::string& platform) {
  // With exceptions off, broken JSON yields a discarded value, which is not an object and so fails
  // the next test.
  auto j = nlohmann::json::parse(json_text, nullptr, false);
  if (!j.is_object() || !j.contains("version") || !j["version"].is_string())
    return Error::invalid_argument("the update manifest is malformed");
  auto platforms = j.find("platforms");
  if (platforms == j.end() || !platforms->is_object() || !platforms->contains(platform))
    return Error::not_found("the update manifest has no package for " + platform);
  const auto& p = (*platforms)[platform];
  if (!p.is_object() || !p.contains("url") || !p["url"].is_string() || !p.contains("signature") ||
      !p["signature"].is_string() || !p.contains("size") || !p["size"].is_number_unsigned())
    return Error::invalid_argument("the update manifest is malformed");
  // The values are positional and three of them are strings, so a reordered Manifest would still
  // compile with its fields mixed up.
  Manifest m{j["version"].get<std::string>(), p["url"].get<std::string>(), p["signature"].get<std::string>(),
             p["size"].get<uint64_t>()};
  // Refused here because is_newer_version answers false for an unreadable version, which check
  // would report as being up to date.
  if (!parse_version(m.version)) return Error::invalid_argument("the update manifest's version is not a version");
  return m;
}

bool is_newer_version(const std::string& candidate, const std::string& running) {
  auto c = parse_version(candidate);
  auto r = parse_version(running);
  if (!c || !r) return false;
  if (c->core != r->core) return c->core > r->core;
  return compare_pre(c->pre, r->pre) > 0;
}

Result<std::optional<std::string>> Updater::check(int64_t timeout_ms) {
  // The manifest may take at most 1 MiB. A failure here or in parsing returns before the lock and
  // leaves the earlier result in place.
  auto body = fetch_(settings_.endpoint, timeout_ms, 1 << 20);
  if (!body.ok()) return body.error();
  auto manifest = parse_manifest(body.value(), platform_key());
  if (!manifest.ok()) return manifest.error();
  std::lock_guard lock(mu_);
  // Bytes kept from an earlier download belong to an earlier manifest and must not be handed out
  // for this one.
  package_.reset();
  if (!is_newer_version(manifest.value().version, settings_.running_version)) {
    pending_.reset();
    return std::optional<std::string>();
  }
  pending_ = manifest.value();
  return std::optional<std::string>(pending_->version);
}

Result<void> Updater::download(int64_t timeout_ms) {
  std::optional<Manifest> m;
  {
    std::lock_guard lock(mu_);
    // Working on a copy lets the lock go before the transfer, so the other methods do not wait for
    // the network.
    m = pending_;
  }
  if (!m) return Error::invalid_argument("no update was found to download");
  if (m->size == 0 || m->size > kMaxPackageBytes) return Error::invalid_argument("the update's size is not acceptable");
  auto key = parse_public_key(settings_.public_key);
  if (!key.ok()) return key.error();
  auto bytes = fetch_(m->url, timeout_ms, m->size);
  if (!bytes.ok()) return bytes.error();
  // The fetch limit only stops bodies that are too long; one that is too short is caught here.
  if (bytes.value().size() != m->size) return Error::invalid_argument("the update's size differs from its manifest");
  if (auto verified = verify_minisign(key.value(), bytes.value(), m->signature); !verified.ok()) return verified.error();
  std::lock_guard lock(mu_);
  package_ = std::move(bytes.value());
  return Ok();
}

std::optional<std::string> Updater::verified_package() {
  std::lock_guard lock(mu_);
  return package_;
}

Result<void> install_package(const std::string& executable, const std::string& bytes, int64_t pid) {
  // The staging file sits in the executable's own directory because rename cannot cross file
  // systems.
  const std::string staging = executable + ".update-" + std::to_string(pid);
  int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (fd < 0) return Error::from_errno(errno, "staging the update");
  auto fail = [&](const char* what) -> Result<void> {
    // Saved first, since close and unlink may overwrite errno.
    int err = errno;
    ::close(fd);
    ::unlink(staging.c_str());
    return Error::from_errno(err, what);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("writing the update");
    done += static_cast<size_t>(n);
  }
  // The mode given to open is reduced by the umask; fchmod sets 0755 regardless of it.
  if (::fchmod(fd, 0755) != 0) return fail("making the update executable");
  // The contents must reach the disk before the rename does, or a crash could leave the new name
  // on incomplete data.
  if (::fsync(fd) != 0) return fail("flushing the update");
  // The fail helper is not used from here on, because it would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(staging.c_str());
    return Error::from_errno(err, "flushing the update");
  }
  if (::rename(staging.c_str(), executable.c_str()) != 0) {
    int err = errno;
    ::unlink(staging.c_str());
    return Error::from_errno(err, "installing the update");
  }
  // "/opt/app/x" gives "/opt/app/"; without a slash, npos + 1 wraps to 0 and the empty result
  // becomes ".". Flushing the directory makes the rename durable, but its failure is not reported,
  // as the new file is already in place.
  std::string dir = executable.substr(0, executable.rfind('/') + 1);
  if (int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Ok();
}

Result<std::string> http_get(const std::string& url, int64_t timeout_ms, uint64_t max_bytes) {
  // A function-local static is initialised once even when several threads arrive together, so
  // libcurl's global setup runs a single time.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) return Error::internal("the download library could not start");
  CURL* curl = curl_easy_init();
  if (!curl) return Error::internal("the download library could not start");
  std::string body;
  std::pair<std::string*, uint64_t> sink{&body, max_bytes};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Only web addresses: a manifest must not point the program at local files.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));
  // Keeps libcurl from using signals for timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Turns HTTP statuses of 400 and above into errors, so an error page is not returned as a body.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (rc == CURLE_WRITE_ERROR && body.size() >= max_bytes) return Error::invalid_argument("the download is larger than expected");
  if (rc != CURLE_OK) return Error::unavailable(std::string("download failed: ") + curl_easy_strerror(rc));
  return body;
}

}  // namespace app_lib::updater
