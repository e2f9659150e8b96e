/*
 * Sends requests through handle_frame_request against a fake environment and a real registry. send
 * only queues a request and get also runs everything to the end, so a test can stop between the
 * asynchronous task, the wait for a permit and the pool read. Closing the frame at such a point
 * shows what a late read may still answer. The other tests cover single serving, headers and the
 * addresses that must get an empty 404.
 */
#include "html_frame/frame_server.h"

#include <gtest/gtest.h>

#include "testing/fake_env.h"

namespace app_lib::html_frame {
namespace {

using image_assets::SchemeAnswer;
using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string kToken = "0123456789abcdef0123456789abcdef";
// The length is given because the bytes contain NULs, which would otherwise end the string early:
// 8 signature bytes, 4 of length and 4 of chunk type make 16.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

const Headers kDocumentHeaders = {
    {"Content-Type", "text/html; charset=utf-8"},
    {"Content-Security-Policy", "sandbox allow-scripts"},
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
};

class FrameServerTest : public ::testing::Test {
 protected:
  FrameServerTest() {
    env.files.add_file("/notes/site/img/a.png", kPng);
    env.files.add_file("/notes/site/b.png", kPng);
  }

  // Sends a request without running anything; the answer lands in the slot.
  std::shared_ptr<std::optional<SchemeAnswer>> send(const std::string& uri, const std::string& method = "GET") {
    // The slot is shared with the reply callback, so it stays valid however late the answer comes,
    // and it stays empty while there is none.
    auto slot = std::make_shared<std::optional<SchemeAnswer>>();
    handle_frame_request(env, frames, {uri, method, "main"}, [slot](SchemeAnswer a) {
      ASSERT_FALSE(slot->has_value()) << "answered twice";
      *slot = std::move(a);
    });
    return slot;
  }
  SchemeAnswer get(const std::string& uri, const std::string& method = "GET") {
    auto slot = send(uri, method);
    env.run_all();
    // A reply that was dropped fails here; the default answer below only lets the test go on.
    EXPECT_TRUE(slot->has_value()) << uri;
    return slot->value_or(SchemeAnswer{});
  }
  void open(std::optional<std::string> dir = "/notes/site", const std::string& token = kToken) {
    ASSERT_TRUE(frames->open(env.files, token, "<p>hello</p>", false, dir).ok());
  }
  static void expect_empty_404(const SchemeAnswer& a, const std::string& what) {
    EXPECT_EQ(a.status, 404) << what;
    EXPECT_TRUE(a.headers.empty()) << what;
    EXPECT_TRUE(a.body.empty()) << what;
  }

  testing::FakeEnv env;
  std::shared_ptr<HtmlFrames> frames = std::make_shared<HtmlFrames>();
  const std::string doc = "plframe://localhost/" + kToken;
};

TEST_F(FrameServerTest, ServesTheDocumentOnceThenTheSpentPageThenNothing) {
  open(std::nullopt);
  SchemeAnswer first = get(doc);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.headers, kDocumentHeaders);
  EXPECT_EQ(first.body, "<p>hello</p>");

  SchemeAnswer second = get(doc);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.headers, kDocumentHeaders);
  EXPECT_EQ(second.body,
            "<!doctype html><meta charset=\"utf-8\"><script>parent.postMessage({type:\"pl-frame-spent\",token:\"" +
                kToken + "\"},\"*\")</script>");

  // A spent token still answers 200 with the spent page; only removing the frame turns the same
  // address into a 404.
  frames->close(kToken);
  expect_empty_404(get(doc), "document after close");
}

TEST_F(FrameServerTest, OnlyAGetUsesUpTheDocument) {
  open();
  // The refused methods come first, while the document is unserved, so the GET after them proves
  // that they did not use it up.
  for (const char* method : {"POST", "HEAD", "PUT"}) expect_empty_404(get(doc + "/index.html", method), method);
  SchemeAnswer first = get(doc + "/index.html");
  EXPECT_EQ(first.body, "<p>hello</p>");
  // The address with and the one without "/index.html" share a single serving.
  EXPECT_NE(get(doc).body.find("pl-frame-spent"), std::string::npos);
}

TEST_F(FrameServerTest, NeighbourImagesComeFromTheFramesDirectory) {
  open();
  SchemeAnswer image = get(doc + "/img/a.png?v=2");
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.body, kPng);
  EXPECT_EQ(image.headers, (Headers{{"Content-Type", "image/png"},
                                    {"Content-Security-Policy", "sandbox; script-src 'none'"},
                                    {"Cache-Control", "no-store"},
                                    {"X-Content-Type-Options", "nosniff"}}));
  // Images keep coming after the document was spent.
  get(doc);
  get(doc);
  // Serving takes the html out of the frame but leaves its directory, which is all that an image
  // needs.
  EXPECT_EQ(get(doc + "/b.png").status, 200);

  const std::string other = "ffffffffffffffffffffffffffffffff";
  // Each address differs from a working image request in one respect, and the frame is still open,
  // so the 404 comes from that difference.
  struct Case {
    std::string uri;
    const char* why;
  } refused[] = {
      {doc + "/img/missing.png", "missing file"},
      {doc + "/img/a.png/", "trailing slash"},
      {"plframe://localhost:1/" + kToken + "/b.png", "port"},
      {"plframe://me@localhost/" + kToken + "/b.png", "user name"},
      {"plframe://other/" + kToken + "/b.png", "host"},
      {"plframe://localhost/" + other + "/b.png", "unknown token"},
      {"plframe://localhost/" + kToken.substr(1) + "/b.png", "short token"},
      {doc + "/img%2Fa.png", "encoded separator"},
      {doc + "/../site/b.png", "parent segment"},
      {doc + "/index.htm", "not an image"},
  };
  for (const auto& c : refused) expect_empty_404(get(c.uri), c.why);

  frames->close(kToken);
  expect_empty_404(get(doc + "/b.png"), "image after close");
}

TEST_F(FrameServerTest, AFrameWithoutItsDirectoryServesNoImages) {
  // The open succeeds without a directory, and the URL without "/index.html" shows that it was
  // dropped.
  auto url = frames->open(env.files, kToken, "<p></p>", false, "/notes/gone");
  ASSERT_EQ(url.value(), doc);
  expect_empty_404(get(doc + "/b.png"), "directory that did not exist");
}

TEST_F(FrameServerTest, FourImageReadsAtATimeAndClosedFramesGetNothing) {
  open();
  std::vector<std::shared_ptr<std::optional<SchemeAnswer>>> answers;
  // The query only tells the requests apart; all five read the same file.
  for (int i = 0; i < 5; ++i) answers.push_back(send(doc + "/b.png?n=" + std::to_string(i)));
  env.run_async();
  // Four reads hold permits and sit on the pool, while the fifth waits in the semaphore without a
  // pool task.
  EXPECT_EQ(env.pending_blocking(), 4u);
  EXPECT_EQ(frames->image_permits()->waiting(), 1u);

  // Runs the first read alone. The pool goes from 4 tasks to 3 and back to 4, since the returned
  // permit schedules the fifth read at once.
  ASSERT_TRUE(env.run_blocking_at(0));
  EXPECT_EQ(answers[0]->value().status, 200);
  // The finished read handed its permit to the fifth request.
  EXPECT_EQ(env.pending_blocking(), 4u);
  EXPECT_EQ(frames->image_permits()->waiting(), 0u);

  // Closed while the reads wait on the pool: none of them answers an image.
  frames->close(kToken);
  env.run_all();
  for (int i = 1; i < 5; ++i) expect_empty_404(answers[i]->value(), "read after close " + std::to_string(i));
  // Reads that were refused must return their permits too, or later images would wait forever.
  EXPECT_EQ(frames->image_permits()->available(), kNeighbourReadPermits);
}

TEST(FrameResponse, AContentTypeThatCannotBeAHeaderGivesAnEmpty404) {
  EXPECT_EQ(frame_response("x", "image/png").status, 200);
  // The second value would add a header of its own, and the third shows that a lone newline is
  // enough to be refused.
  for (const char* bad : {"", "text/html\r\nX-Evil: 1", "image/png\n"}) {
    SchemeAnswer a = frame_response("x", bad);
    EXPECT_EQ(a.status, 404);
    EXPECT_TRUE(a.headers.empty());
    EXPECT_TRUE(a.body.empty());
  }
}

}  // namespace
}  // namespace app_lib::html_frame
