/*
 * Builds the application's fixed configuration and renders its content security policy as a header
 * value. build_app_config fills in the policy, link scheme and updater settings, then checks the
 * version and development URL and throws if either is malformed. The policy is stored without
 * script hashes; csp_header adds them for each served document.
 */
#include "config/app_config.h"

#include <regex>
#include <stdexcept>

#include "core/url.h"

namespace app_lib::config {

namespace {

Csp default_csp() {
  return {
      {"base-uri", "'self'"},
      {"connect-src", "'self' ipc: http://ipc.localhost asset: http://asset.localhost blob: data: https: http:"},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"form-action", "'none'"},
      {"frame-src", "plframe: http://plframe.localhost"},
      {"img-src", "'self' asset: http://asset.localhost blob: data:"},
      {"object-src", "'none'"},
      {"script-src", "'self'"},
      {"script-src-attr", "'none'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"worker-src", "'self'"},
  };
}

// Our own updater key; only the public half lives in the source.
constexpr const char* kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNUU5QzRDNjI5QTk1QUJCMgpSV1N5cTVXYVlreWNYdlpVUEhBa2NmOC9OUTdxaXB6RHk4QWRsTDQxVUpCUGdGSkU1azRmTERtZgo=";
constexpr const char* kUpdateEndpoint = "https://updates.pellimar.app/desktop/latest.json";

}  // namespace

bool is_semver(const std::string& version) {
  // Static, so the pattern is compiled once. "1.2.3-beta.1+5" matches; "1.2" and "01.2.3" do not.
  static const std::regex re(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$)");
  return std::regex_match(version, re);
}

AppConfig build_app_config() {
  AppConfig c;
  c.csp = default_csp();
  c.deep_link_schemes = {"pellimar"};
  c.updater.endpoints = {kUpdateEndpoint};
  c.updater.pubkey = kUpdaterPubkey;
  // Repeats values from the fields set above, so it has to follow them.
  c.plugins = {
      {"deep-link", {{"desktop", {{"schemes", c.deep_link_schemes}}}}},
      {"updater",
       {{"endpoints", c.updater.endpoints},
        {"pubkey", c.updater.pubkey},
        {"windows", {{"installMode", c.updater.windows_install_mode}}}}},
  };
  // The throw is caught on the context thread in run.cc and ends the start with this text.
  if (!is_semver(c.identity.version))
    throw std::runtime_error("invalid version in the configuration: " + c.identity.version);
  if (!parse_url(c.dev_url))
    throw std::runtime_error("invalid development URL in the configuration: " + c.dev_url);
  return c;
}

std::string csp_header(const Csp& csp, const std::vector<std::string>& script_hashes) {
  std::string out;
  for (const auto& [directive, sources] : csp) {
    if (!out.empty()) out += "; ";
    out += directive;
    out += ' ';
    out += sources;
    // An exact match, so script-src-attr keeps its 'none'. With one hash H the directive reads
    // "script-src 'self' H"; a policy without script-src would drop the hashes.
    if (directive == "script-src") {
      for (const auto& h : script_hashes) {
        out += ' ';
        out += h;
      }
    }
  }
  return out;
}

}  // namespace app_lib::config
