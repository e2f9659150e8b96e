/*
 * Checks the two sanitizers against tables of input and expected text, then sends the command
 * through the harness and reads back the captured log records. The table tests print the input of
 * a failing row, since the rows share one assertion.
 */
#include "csp_log/csp_log.h"

#include <gtest/gtest.h>

#include "testing/command_harness.h"
#include "testing/log_capture.h"

namespace app_lib::csp_log {
namespace {

// The rows of 40 and 41 letters pin the length limit as inclusive. A capital, a digit, a space and
// the empty string each give the placeholder, not a repaired name.
TEST(CspLogTest, DirectiveIsKeptOnlyInItsPlainForm) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"script-src-elem", "script-src-elem"},
      {"img-src", "img-src"},
      {std::string(40, 'a'), std::string(40, 'a')},
      {std::string(41, 'a'), "<unknown-directive>"},
      {"Img-src", "<unknown-directive>"},
      {"img-src2", "<unknown-directive>"},
      {"", "<unknown-directive>"},
      {"img src", "<unknown-directive>"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_directive(c.in), c.out) << c.in;
}

TEST(CspLogTest, BlockedSourceLosesPathQueryAndCredentials) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"inline", "inline"},
      {"eval", "eval"},
      {"wasm-eval", "wasm-eval"},
      {"https", "https"},
      {"", "<unparsable>"},
      {"/images/x.png", "<unparsable>"},
      {"x.png", "<unparsable>"},
      {std::string(33, 'a'), "<unparsable>"},
      {"https://h.example:8443/p?q", "https://h.example:8443"},
      {"https://h.example:443/secret/path.png?token=1#f", "https://h.example"},
      {"http://h.example:80/", "http://h.example"},
      {"https://user:pw@H.Example/notes.md", "https://h.example"},
      {"wss://sock.example:444/x", "wss://sock.example:444"},
      {"https:h.example/p", "https://h.example"},
      {"  https://h.example/  ", "https://h.example"},
      {"https://h.example:99999/", "<unparsable>"},
      {"https://h ex/", "<unparsable>"},
      {"https:///p", "https://p"},
      {"https://", "<unparsable>"},
      {"data:image/png;base64,AAAA", "data:"},
      {"blob:app://localhost/4f1c", "blob:"},
      {"mailto:a@b.example", "mailto:"},
      {"about:blank", "about:"},
      {"file:///home/u/secret.md", "file:"},
      {"app://localhost/x.js", "app://localhost"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_blocked(c.in), c.out) << c.in;
}

TEST(CspLogTest, CommandWritesOneWarningLine) {
  testing::CommandHarness h;
  testing::LogCapture logs;
  auto a = h.call("log_csp_violation", {{"directive", "img-src"}, {"blocked", "https://h.example:8443/p?q"}});
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());
  auto records = logs.records();
  // Stops the test on a wrong count, so that records[0] is not read from an empty list.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::kWarn);
  EXPECT_EQ(records[0].target, "app_lib::csp_log");
  EXPECT_EQ(records[0].message, "[csp] blocked img-src from https://h.example:8443");

  // Without "blocked" the call fails before anything is recorded, so the count stays at one.
  EXPECT_FALSE(h.call("log_csp_violation", {{"directive", "img-src"}}).ok);
  EXPECT_EQ(logs.records().size(), 1u);
}

}  // namespace
}  // namespace app_lib::csp_log
