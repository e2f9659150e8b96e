/*
 * Finds a file in the compiled-in table, decompresses it and, for HTML, attaches a content
 * security policy. A request enters through serve, which tries a few spellings of the path with
 * AssetBundle::find, falls back to the boot page, and passes the hashes for the served path to the
 * caller's policy function. The table is only read, and each call decompresses afresh, so nothing
 * is cached between requests.
 */
#include "assets/asset_bundle.h"

#include <brotli/decode.h>

#include "core/log.h"

namespace app_lib::assets {

const EmbeddedFile* AssetBundle::find(std::string_view path) const {
  // Leaves before the modulo below, which would be undefined for a table with no buckets.
  if (table_.file_count == 0) return nullptr;
  uint64_t h = table_hash(table_.key, path);
  // The first hash picks a bucket, and the bucket's displacement seeds the second hash, which
  // picks the slot. With 500 files the layout has 126 buckets and 751 slots.
  uint32_t d = table_.displacements[h % table_.bucket_count];
  int32_t idx = table_.slots[table_slot(table_.key, d, path, table_.slot_count)];
  if (idx < 0) return nullptr;
  const EmbeddedFile& f = table_.files[idx];
  // A path outside the bundle can still land on an occupied slot, so the stored path has the last
  // word.
  return std::string_view(f.path) == path ? &f : nullptr;
}

std::optional<std::string> AssetBundle::read(std::string_view path) const {
  const EmbeddedFile* f = find(path);
  if (!f) return std::nullopt;
  return brotli_decompress(f->data, f->size);
}

std::vector<std::string> AssetBundle::hashes_for(std::string_view path) const {
  std::vector<std::string> out(table_.global_script_hashes,
                               table_.global_script_hashes + table_.global_script_hash_count);
  for (size_t i = 0; i < table_.document_count; ++i) {
    const auto& doc = table_.document_hashes[i];
    if (path == doc.path) out.insert(out.end(), doc.hashes, doc.hashes + doc.count);
  }
  return out;
}

std::optional<std::string> brotli_decompress(const unsigned char* data, size_t size) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!s) return std::nullopt;
  std::string out;
  size_t avail_in = size;
  const uint8_t* next_in = data;
  // Chosen so that the loop runs at least once.
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  char buf[65536];
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = reinterpret_cast<uint8_t*>(buf);
    r = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // avail_out is the unused rest of buf, so the difference is what this round produced.
    out.append(buf, sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(s);
  // The whole stream was given at once, so a decoder asking for more input means it was cut short.
  // That counts as failure like corrupt data, and the partial output is dropped.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::string content_type_for(std::string_view path) {
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"}, {".png", "image/png"}, {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"}, {".gif", "image/gif"}, {".webp", "image/webp"},
      {".avif", "image/avif"}, {".ico", "image/x-icon"}, {".woff2", "font/woff2"},
      {".woff", "font/woff"}, {".ttf", "font/ttf"}, {".otf", "font/otf"},
      {".mp4", "video/mp4"}, {".webm", "video/webm"}, {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"}, {".map", "application/json"},
  };
  for (const auto& row : kTypes) {
    // Compares the full ending, so "/manifest.json" does not match ".js" and the row order does
    // not matter. Upper-case extensions get the default type.
    if (path.size() >= row.ext.size() && path.substr(path.size() - row.ext.size()) == row.ext)
      return std::string(row.type);
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve(const AssetBundle& bundle, std::string_view url_path,
                                 const std::function<std::string(const std::vector<std::string>&)>& csp_for) {
  std::string p(url_path);
  // Takes off a single slash, so "about" and "/about" both give the key "/about", while "" and "/"
  // become "/index.html".
  if (!p.empty() && p[0] == '/') p.erase(0, 1);
  if (p.empty()) p = "index.html";
  std::string key = "/" + p;
  bool fallback = false;
  const std::string candidates[] = {key, key + ".html", key + "/index.html"};
  const EmbeddedFile* file = nullptr;
  for (const auto& c : candidates) {
    if ((file = bundle.find(c))) {
      key = c;
      break;
    }
  }
  if (!file) {
    log::debug("app_lib::assets", "[assets] unknown path, serving the boot page");
    key = "/index.html";
    fallback = true;
    file = bundle.find(key);
    if (!file) return std::nullopt;
  }
  auto body = brotli_decompress(file->data, file->size);
  if (!body) return std::nullopt;
  ServedAsset out{key, content_type_for(key), std::move(*body), std::nullopt, fallback};
  // Goes by the served key, not the requested path, so a fallback carries the boot page's own
  // hashes.
  if (key.size() >= 5 && key.compare(key.size() - 5, 5, ".html") == 0)
    out.csp = csp_for(bundle.hashes_for(key));
  return out;
}

}  // namespace app_lib::assets
