#include "app/open_files.h"

#include "core/url.h"
#include "fs/utf8.h"

namespace app_lib {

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
