/*
 * Checks lookup, path fallbacks, policy placement and decompression failure against small bundles
 * made in memory. TestBundle compresses the given bodies, runs build_table_layout over their paths
 * and points an AssetTable at its own members, so the code under test reads the same structure as
 * in the program. fake_csp joins the hashes it receives into plain text, which makes their order
 * visible to the tests.
 */
#include "assets/asset_bundle.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace app_lib::assets {
namespace {

std::string compress(const std::string& s) {
  std::string out(BrotliEncoderMaxCompressedSize(s.size()) + 16, '\0');
  // Goes in as the buffer's capacity and comes out as the compressed length, to which the buffer
  // is then cut.
  size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                                    reinterpret_cast<const uint8_t*>(s.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

// A bundle built the way the generator builds one.
class TestBundle {
 public:
  explicit TestBundle(std::vector<std::pair<std::string, std::string>> files) {
    std::vector<std::string> paths;
    for (auto& [p, body] : files) {
      paths.push_back(p);
      blobs_.push_back(compress(body));
    }
    paths_ = paths;
    // The entries hold raw pointers into paths_ and blobs_, so both vectors must be complete
    // first; growing them later could move the strings.
    for (size_t i = 0; i < paths_.size(); ++i)
      files_.push_back({paths_[i].c_str(), reinterpret_cast<const unsigned char*>(blobs_[i].data()), blobs_[i].size()});
    layout_ = build_table_layout(paths_);
    // Points at this object's own members, so a copied TestBundle would still refer to the
    // original.
    table_ = {files_.data(), files_.size(), layout_.key, layout_.displacements.data(),
              layout_.displacements.size(), layout_.slots.data(), layout_.slots.size(),
              globals_, 2, docs_, 1};
  }
  // The result keeps a reference to table_, so the TestBundle has to outlive it.
  AssetBundle bundle() const { return AssetBundle(table_); }

 private:
  std::vector<std::string> paths_, blobs_;
  std::vector<EmbeddedFile> files_;
  TableLayout layout_;
  const char* globals_[2] = {"'sha256-js1'", "'sha256-js2'"};
  const char* doc_hashes_[1] = {"'sha256-inline'"};
  DocumentHashes docs_[1] = {{"/index.html", doc_hashes_, 1}};
  AssetTable table_{};
};

std::string fake_csp(const std::vector<std::string>& hashes) {
  std::string s = "script-src 'self'";
  for (const auto& h : hashes) s += " " + h;
  return s;
}

TEST(AssetBundle, LooksUpEveryFileOfALargeTable) {
  std::vector<std::pair<std::string, std::string>> files;
  // 500 paths over 126 buckets force buckets with several keys, which is where the displacements
  // matter.
  for (int i = 0; i < 500; ++i) files.emplace_back("/_app/immutable/chunks/c" + std::to_string(i) + ".js", "x" + std::to_string(i));
  TestBundle t(files);
  auto b = t.bundle();
  for (int i = 0; i < 500; ++i)
    EXPECT_EQ(b.read("/_app/immutable/chunks/c" + std::to_string(i) + ".js"), "x" + std::to_string(i));
  // The first name past the stored range: whatever slot it hashes to, the path comparison has to
  // refuse it.
  EXPECT_FALSE(b.find("/_app/immutable/chunks/c500.js"));
  EXPECT_FALSE(b.find("/_APP/immutable/chunks/c1.js"));  // case-sensitive
}

TEST(AssetBundle, ServesWithFallbacksAndPolicyOnHtmlOnly) {
  TestBundle t({{"/index.html", "<html>boot</html>"},
                {"/about.html", "<html>about</html>"},
                {"/docs/index.html", "<html>docs</html>"},
                {"/_app/immutable/entry/start.js", "export {}"},
                {"/manifest.json", "{}"}});
  auto b = t.bundle();
  struct Case {
    const char* path;
    const char* served;
    const char* type_prefix;
    bool policy;
    bool fallback;
  } cases[] = {
      {"/", "/index.html", "text/html", true, false},
      {"", "/index.html", "text/html", true, false},
      {"/index.html", "/index.html", "text/html", true, false},
      {"/edit/abc", "/index.html", "text/html", true, true},
      {"/_app/immutable/chunks/gone.js", "/index.html", "text/html", true, true},
      {"/about", "/about.html", "text/html", true, false},
      {"/docs", "/docs/index.html", "text/html", true, false},
      {"/_app/immutable/entry/start.js", "/_app/immutable/entry/start.js", "text/javascript", false, false},
      {"/manifest.json", "/manifest.json", "application/json", false, false},
  };
  for (const auto& c : cases) {
    auto s = serve(b, c.path, fake_csp);
    // Stops the test here, since the checks below dereference the result.
    ASSERT_TRUE(s) << c.path;
    EXPECT_EQ(s->path, c.served) << c.path;
    // A starts-with test, so the charset that follows the type in some rows need not be repeated
    // in the cases.
    EXPECT_EQ(s->content_type.rfind(c.type_prefix, 0), 0u) << c.path << " " << s->content_type;
    EXPECT_EQ(s->csp.has_value(), c.policy) << c.path;
    EXPECT_EQ(s->fallback, c.fallback) << c.path;
  }
  auto root = serve(b, "/", fake_csp), index = serve(b, "/index.html", fake_csp);
  EXPECT_EQ(root->body, index->body);
  EXPECT_EQ(root->csp, index->csp);
  // Global hashes come first in table order, then those of the document.
  EXPECT_EQ(*root->csp, "script-src 'self' 'sha256-js1' 'sha256-js2' 'sha256-inline'");
  // docs_ lists only /index.html, so this page gets the global hashes alone.
  EXPECT_EQ(*serve(b, "/about", fake_csp)->csp, "script-src 'self' 'sha256-js1' 'sha256-js2'");
}

TEST(AssetBundle, CorruptStreamIsNotServed) {
  // Decoding must yield nothing at all, not the bytes produced before the error.
  const unsigned char junk[] = {0xff, 0x00, 0x12};
  EXPECT_FALSE(brotli_decompress(junk, sizeof junk));
}

}  // namespace
}  // namespace app_lib::assets
