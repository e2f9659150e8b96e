#include "lib/open_files.h"

#include "core/url.h"
#include "fs/utf8.h"

namespace app_lib {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> opened_urls_to_paths(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  for (const auto& text : urls) {
    auto url = parse_url(text);
    // A pellimar: link belongs to the deep-link intake, never to the files.
    if (!url || url->scheme != "file" || !url->has_authority) continue;
    if (!url->host.empty() && url->host != "localhost") continue;
    if (url->path.empty() || url->path[0] != '/') continue;
    std::string path = percent_decode(url->path);
    // A decoded NUL would cut the path short wherever it is used.
    if (path.find('\0') != std::string::npos) continue;
    out.push_back(fs::decode_utf8_lossy(path));
  }
  return out;
}

}  // namespace app_lib
