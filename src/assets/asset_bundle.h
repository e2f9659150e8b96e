#pragma once

// The page bundle compiled into the executable: every file of the page's
// desktop build as one brotli stream, found through a static hash-and-displace
// table (constant-time lookup, no start-up work), plus the SHA-256 source
// expressions of the bundle's scripts for the content security policy.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/table_layout.h"

namespace app_lib::assets {

struct EmbeddedFile {
  const char* path;          // "/index.html"
  const unsigned char* data;  // brotli stream
  size_t size;
};

struct DocumentHashes {
  const char* path;
  const char* const* hashes;
  size_t count;
};

// The generated table (embedded_assets.cc, written by tools/embed_assets).
struct AssetTable {
  const EmbeddedFile* files;
  size_t file_count;
  uint64_t key;                 // hash key chosen at build time
  const uint32_t* displacements;
  size_t bucket_count;
  const int32_t* slots;         // index into files, or -1
  size_t slot_count;
  const char* const* global_script_hashes;
  size_t global_script_hash_count;
  const DocumentHashes* document_hashes;
  size_t document_count;
};


class AssetBundle {
 public:
  explicit AssetBundle(const AssetTable& table) : table_(table) {}

  // The stored entry for an exact path (leading "/", case-sensitive).
  const EmbeddedFile* find(std::string_view path) const;
  // Decompressed bytes, or nothing when the path is not in the bundle.
  std::optional<std::string> read(std::string_view path) const;
  // Global script hashes followed by the document's own inline-script hashes.
  std::vector<std::string> hashes_for(std::string_view path) const;
  size_t size() const { return table_.file_count; }

 private:
  const AssetTable& table_;
};

struct ServedAsset {
  std::string path;          // the bundle path that was served
  std::string content_type;
  std::string body;
  std::optional<std::string> csp;  // set for HTML documents
  bool fallback = false;     // the boot page stood in for an unknown path
};

// Resolves a request path of the app origin (no query or fragment) and builds
// the response: the file, else path + ".html", else path + "/index.html",
// else the boot page "/index.html".
std::optional<ServedAsset> serve(const AssetBundle& bundle, std::string_view url_path,
                                 const std::function<std::string(const std::vector<std::string>&)>& csp_for);

std::string content_type_for(std::string_view path);

// Brotli helpers (the bundle uses one stream per file).
std::optional<std::string> brotli_decompress(const unsigned char* data, size_t size);

}  // namespace app_lib::assets
