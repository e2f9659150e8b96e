/*
 * Tests the asset scheme against a fake environment with an in-memory file system and manually run
 * queues. Most cases grant a path, send a request through handle_asset_request, drain the queues
 * and look at the answer. Running only the asynchronous queue leaves admitted reads pending, which
 * lets one test count the permits in use. The content type and origin helpers are tested directly,
 * without the fake environment.
 */
#include "image_assets/image_assets.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>

#include "testing/fake_env.h"

namespace app_lib::image_assets {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
using Op = testing::FakeFileSystem::Op;

// The explicit length of 16 is needed because the text holds NUL bytes; without it the string
// would end after the first 8.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
const std::string kOrigin = "app://localhost";

// Treats paths below /mnt/nfs/ as network volumes and records each question, so a test can check
// what was probed and in which order.
class FakeVolumes : public file_io::VolumeProbe {
 public:
  bool is_network(const std::string& path) override {
    asked.push_back(path);
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    return path.rfind("/mnt/nfs/", 0) == 0;
  }
  std::vector<std::string> asked;
};

// Escapes every byte other than ASCII letters, digits, ".", "-" and "_", so "/a b" becomes
// "%2Fa%20b". The version at the end is arbitrary: the lookup uses the path alone.
std::string asset_url(const std::string& path) {
  std::string out = "asset://localhost/";
  // Unsigned, since isalnum is undefined for negative values and a sign-extended byte would print
  // as more than two digits.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      // Room for "%", two hex digits and the closing NUL.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out + "?v=1a-2b";
}

// Creates the files but grants nothing; each test grants what it needs, so a file that merely
// exists is still refused.
class ImageAssetsTest : public ::testing::Test {
 protected:
  ImageAssetsTest() {
    env.files.add_file("/home/u/notes/a.png", kPng);
    env.files.add_file("/home/u/notes/PHOTO.JPG", "\xff\xd8\xff");
    env.files.add_file("/home/u/notes/d.svg", "<svg/>");
    env.files.add_file("/home/u/notes/secret.png", kPng);
    env.files.add_file("/mnt/nfs/b.png", kPng);
  }

  // Only queues the request; the slot stays empty until the test runs the environment. The
  // callback shares ownership of the slot, so it may fire after this function returned, and it
  // fails the test on a second reply.
  std::shared_ptr<std::optional<SchemeAnswer>> send(const std::string& path, const std::string& method = "GET") {
    auto slot = std::make_shared<std::optional<SchemeAnswer>>();
    handle_asset_request(env, assets, {asset_url(path), method, "main"}, kOrigin, [slot](SchemeAnswer a) {
      ASSERT_FALSE(slot->has_value()) << "answered twice";
      *slot = std::move(a);
    });
    return slot;
  }
  // Drains all queues before reading the slot. If no reply came, the expectation fails and a
  // default answer is returned, so the caller does not read an empty optional.
  SchemeAnswer fetch(const std::string& path, const std::string& method = "GET") {
    auto slot = send(path, method);
    env.run_all();
    EXPECT_TRUE(slot->has_value()) << path;
    return slot->value_or(SchemeAnswer{});
  }
  static Headers standard() {
    return {{"Access-Control-Allow-Origin", kOrigin}, {"X-Content-Type-Options", "nosniff"}};
  }

  testing::FakeEnv env;
  std::shared_ptr<FakeVolumes> volumes = std::make_shared<FakeVolumes>();
  std::shared_ptr<ImageAssets> assets = std::make_shared<ImageAssets>(volumes);
};

// The refused paths include "/home/u/notes/./a.png", which names the granted file in another
// spelling, and "A.png", which differs only in case. Both must fail, because a grant covers one
// exact string.
TEST_F(ImageAssetsTest, AnUngrantedPathIsRefusedWithoutTouchingTheDisk) {
  assets->grant("/home/u/notes/a.png");
  // Forgets the calls recorded so far, so the check below sees only what the requests caused.
  env.files.calls.clear();
  for (const std::string path : {"/home/u/notes/secret.png", "/home/u/notes/./a.png", "//server/share/a.png",
                                 "/home/u/notes/A.png"}) {
    SchemeAnswer a = fetch(path);
    EXPECT_EQ(a.status, 403) << path;
    EXPECT_EQ(a.headers, standard()) << path;
    EXPECT_TRUE(a.body.empty()) << path;
  }
  // Not even for other methods: the grant is checked first.
  EXPECT_EQ(fetch("/home/u/notes/secret.png", "POST").status, 403);
  EXPECT_TRUE(env.files.calls.empty()) << env.files.calls.front();

  // %FF decodes to a byte that cannot occur in UTF-8, so the request is refused before any table
  // lookup.
  SchemeCall bad_utf8{"asset://localhost/%2Fhome%2Fu%2F%FF.png", "GET", "main"};
  auto admitted = assets->admit(bad_utf8, kOrigin);
  ASSERT_TRUE(std::holds_alternative<SchemeAnswer>(admitted));
  EXPECT_EQ(std::get<SchemeAnswer>(admitted).status, 403);
}

// Covers the successful answers and the refusal of other methods on a granted path.
TEST_F(ImageAssetsTest, GrantedImagesAnswerGetAndHeadOnly) {
  for (const char* path : {"/home/u/notes/a.png", "/home/u/notes/PHOTO.JPG", "/home/u/notes/d.svg"})
    assets->grant(path);

  SchemeAnswer get = fetch("/home/u/notes/a.png");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, kPng);
  // Compared as a list, so the order of the headers is part of the expectation.
  EXPECT_EQ(get.headers, (Headers{{"Content-Type", "image/png"},
                                  {"Content-Length", std::to_string(kPng.size())},
                                  {"Access-Control-Allow-Origin", kOrigin},
                                  {"X-Content-Type-Options", "nosniff"}}));

  SchemeAnswer head = fetch("/home/u/notes/a.png", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(head.headers, get.headers);  // the full length, without the bytes

  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
    SchemeAnswer refused = fetch("/home/u/notes/a.png", method);
    EXPECT_EQ(refused.status, 405) << method;
    EXPECT_EQ(refused.header("Allow"), std::optional<std::string>("GET, HEAD")) << method;
    EXPECT_EQ(refused.header("Access-Control-Allow-Origin"), std::optional<std::string>(kOrigin));
    EXPECT_TRUE(refused.body.empty());
  }

  EXPECT_EQ(fetch("/home/u/notes/PHOTO.JPG").header("Content-Type"), std::optional<std::string>("image/jpeg"));
  // SVG is the one type that gets a Content-Security-Policy; the PNG answer above must not carry
  // it.
  SchemeAnswer svg = fetch("/home/u/notes/d.svg");
  EXPECT_EQ(svg.header("Content-Type"), std::optional<std::string>("image/svg+xml"));
  EXPECT_EQ(svg.header("Content-Security-Policy"), std::optional<std::string>(kSvgPolicy));
  EXPECT_EQ(get.header("Content-Security-Policy"), std::nullopt);
}

// Each case grants the path while the file is intact and only then changes the disk. The request
// therefore passes the grant check, and the status comes from opening or reading the file.
TEST(ImageAssetsServe, DiskFailuresMapToStatuses) {
  const std::string path = "/home/u/notes/a.png";
  struct Case {
    const char* name;
    std::function<void(testing::FakeFileSystem&)> arrange;
    int status;
  } cases[] = {
      {"still there", [](auto&) {}, 200},
      {"deleted", [&](auto& f) { ASSERT_TRUE(f.unlink(path).ok()); }, 404},
      {"permission denied", [](auto& f) { f.fail(Op::kOpen, EACCES, "a.png"); }, 403},
      {"not permitted", [](auto& f) { f.fail(Op::kOpen, EPERM, "a.png"); }, 403},
      {"input/output error", [](auto& f) { f.fail(Op::kOpen, EIO, "a.png"); }, 500},
      {"read fails", [](auto& f) { f.fail(Op::kRead, EIO, "a.png"); }, 500},
      {"replaced by a link",
       [&](auto& f) {
         ASSERT_TRUE(f.unlink(path).ok());
         f.add_symlink(path, "/home/u/other.png");
       },
       403},
      {"a folder on the way became a link",
       [](auto& f) {
         // The linked folder holds a real a.png, so the 403 can only come from the link on the
         // way, not from a missing file.
         f.add_file("/home/u/elsewhere/a.png", kPng);
         ASSERT_TRUE(f.rename("/home/u/notes", "/home/u/old").ok());
         f.add_symlink("/home/u/notes", "/home/u/elsewhere");
       },
       403},
      {"replaced by a FIFO",
       [&](auto& f) {
         ASSERT_TRUE(f.unlink(path).ok());
         f.add_fifo(path);
       },
       403},
      {"replaced by a folder",
       [&](auto& f) {
         ASSERT_TRUE(f.unlink(path).ok());
         f.add_dir(path);
       },
       403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeEnv env;
    env.files.add_file(path, kPng);
    env.files.add_file("/home/u/other.png", kPng);
    auto assets = std::make_shared<ImageAssets>(std::make_shared<FakeVolumes>());
    assets->grant(path);
    c.arrange(env.files);
    // Captured by reference below, which works because run_all() delivers the reply while this
    // variable is still in scope.
    std::optional<SchemeAnswer> answer;
    handle_asset_request(env, assets, {asset_url(path), "GET", "main"}, kOrigin,
                         [&answer](SchemeAnswer a) { answer = std::move(a); });
    env.run_all();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    // Error answers need the standard headers as well, so they are checked for every case.
    EXPECT_EQ(answer->header("Access-Control-Allow-Origin"), std::optional<std::string>(kOrigin));
    EXPECT_EQ(answer->header("X-Content-Type-Options"), std::optional<std::string>("nosniff"));
    EXPECT_EQ(answer->body.empty(), c.status != 200);
  }
}

// Five network requests meet four permits: four reads are queued as blocking work and the fifth
// waits for a permit without taking a thread.
TEST_F(ImageAssetsTest, NetworkVolumesReadFromTheirOwnSmallerPool) {
  assets->grant("/mnt/nfs/b.png");
  assets->grant("/home/u/notes/a.png");
  // Each grant probes its volume once, and the flag is kept for later requests.
  EXPECT_EQ(volumes->asked, (std::vector<std::string>{"/mnt/nfs/b.png", "/home/u/notes/a.png"}));

  std::vector<std::shared_ptr<std::optional<SchemeAnswer>>> answers;
  for (int i = 0; i < 5; ++i) answers.push_back(send("/mnt/nfs/b.png"));
  // Runs the admission step but no blocking work, so the four permits stay taken while the test
  // counts.
  env.run_async();
  EXPECT_EQ(env.pending_blocking(), kNetworkReadPermits);
  EXPECT_EQ(assets->permits(true)->waiting(), 1u);
  // A slow network volume does not hold up local images.
  auto local = send("/home/u/notes/a.png");
  env.run_async();
  // The local read joins the four network reads, making five, since it draws on its own pool.
  EXPECT_EQ(env.pending_blocking(), kNetworkReadPermits + 1);

  env.run_all();
  for (const auto& a : answers) EXPECT_EQ(a->value().status, 200);
  EXPECT_EQ(local->value().status, 200);
  // All permits are back once the reads finish, including the one handed on to the waiting
  // request.
  EXPECT_EQ(assets->permits(true)->available(), kNetworkReadPermits);
  EXPECT_EQ(assets->permits(false)->available(), kLocalReadPermits);
}

// "/a.png.txt" counts as "txt", and "/png" has no dot at all; both get the generic type.
TEST(AssetContentType, ByTheLastExtensionInAnyCase) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/a.png", "image/png"},         {"/a.JPG", "image/jpeg"},   {"/a.jpeg", "image/jpeg"},
      {"/a.Gif", "image/gif"},         {"/a.bmp", "image/bmp"},    {"/a.webp", "image/webp"},
      {"/a.avif", "image/avif"},       {"/a.svg", "image/svg+xml"}, {"/a.ico", "image/x-icon"},
      {"/a.png.txt", "application/octet-stream"}, {"/png", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_content_type(c.path), c.type) << c.path;
}

// The untouched config gives the app's own origin. A port in the page URL must survive, and a URL
// without a host, such as about:blank, yields "null".
TEST(ConfiguredOrigin, IsTheOriginOfTheWindowsPage) {
  config::AppConfig config;
  EXPECT_EQ(configured_origin(config, "main"), "app://localhost");
  EXPECT_EQ(configured_origin(config, "other"), "");
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://example.com:8443/app/index.html", "https://example.com:8443"},
      {"http://localhost:5173/", "http://localhost:5173"},
      {"data:text/html,hi", "null"},
      {"about:blank", "null"},
  };
  for (const auto& c : cases) {
    config.main_window.url = c.url;
    EXPECT_EQ(configured_origin(config, "main"), c.origin) << c.url;
  }
}

}  // namespace
}  // namespace app_lib::image_assets
