/*
 * Drives the local search commands through the router as the page would and checks the exact text
 * of their answers. send() passes a command in, runs the pending work and hands back the reply,
 * and the fixture empties the registry before each of its tests. The last test calls
 * search_hits_text directly, without a router.
 */
#include "local_search/commands.h"

#include <gtest/gtest.h>

#include "fs/stamps.h"
#include "testing/command_harness.h"

namespace app_lib::local_search {
namespace {

using nlohmann::json;
using testing::CommandHarness;
using testing::TextResponder;

class LocalSearchCommandsTest : public ::testing::Test {
 protected:
  // Sends the arguments' text as the bridge writes it.
  TextResponder send(const std::string& command, const std::string& args_text) {
    auto r = std::make_shared<TextResponder>();
    // Arguments go as text, since an object would lose the repeated key that one case relies on.
    // The token and "main" get the message past the sender check.
    h.router.handle_message({{"token", CommandHarness::kToken}, {"cmd", command}, {"args", args_text}}, "main", r);
    // The commands are asynchronous, so the responder holds no answer until the queued work has
    // run.
    h.env.run_all();
    return *r;
  }
  // The registry belongs to the process and outlasts the harness, so entries of an earlier test
  // have to go.
  void SetUp() override { ASSERT_EQ(send("local_search_clear", "{}").text, "0"); }
  CommandHarness h;
};

TEST_F(LocalSearchCommandsTest, RegistrationsNeedEveryFieldOnce) {
  const struct {
    std::string entry, error;
  } cases[] = {
      {R"({"id":"a","path":"/v/a.md","content":null,"mtime":null})", "missing field `deferBaseline`"},
      {R"({"id":"a","id":"b","path":"/v/a.md","content":null,"mtime":null,"deferBaseline":true})",
       "duplicate field `id`"},
  };
  for (const auto& c : cases) {
    auto r = send("local_search_register", R"({"entries":[)" + c.entry + "]}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, json("invalid args `entries` for command `local_search_register`: " + c.error).dump());
  }
}

TEST_F(LocalSearchCommandsTest, RegisterThenScanAnswersUtf16Records) {
  // The file differs from the registered content "x", so baselines must show the hash and mtime as
  // registered, and heads those of the file.
  h.env.files.add_file("/v/a.md", "x 😀 cat sat");
  auto reg = send("local_search_register",
                  R"({"entries":[{"id":"a","path":"/v/a.md","content":"x","mtime":5,"deferBaseline":false}]})");
  EXPECT_EQ(reg.text, "1");
  EXPECT_EQ(send("local_search_baselines", R"({"ids":["a"]})").text,
            R"([{"id":"a","hash":")" + fs::content_hash("x") + R"(","mtime":5.0,"lossy":false}])");
  EXPECT_EQ(send("local_search_heads", R"({"ids":["a"]})").text,
            R"([{"id":"a","content":"x 😀 cat sat","mtime":1700000000000.0,"hash":")" + fs::content_hash("x 😀 cat sat") +
                R"(","lossy":false,"stable":true,"truncated":false,"utf16Units":12}])");
  // "😀 cat" as UTF-16 units: a surrogate pair, a space, three letters.
  auto hits = send("local_search_scan", R"({"generation":1,"needle":[55357,56832,32,99,97,116],"fallbackLength":6})");
  // Offsets count UTF-16 units: x and a space take 0 and 1, the emoji 2 and 3, so its range is
  // [2,4]; cat starts after the next space at 5, giving [5,8].
  EXPECT_EQ(hits.text,
            R"([{"id":"a","snippet":"x 😀 cat sat",)"
            R"("contentPhraseMatch":true,"contentMatchedTerms":2,"contentMatchRanges":[[2,4],[5,8]]}])");
  // Two characters are below the matcher's minimum of three, so "ca" finds nothing although the
  // file contains it.
  EXPECT_EQ(send("local_search_scan", R"({"generation":2,"needle":[99,97],"fallbackLength":2})").text, "[]");
  // The unknown id b causes no failure, and the answer is not a count of removed entries, which
  // would be 1.
  EXPECT_EQ(send("local_search_remove", R"({"ids":["a","b"]})").text, "0");
}

}  // namespace
}  // namespace app_lib::local_search

namespace app_lib::local_search {
namespace {

// The scan answers with text written directly: ids with the JSON library's
// escapes, snippets as strings of exactly their code units.
TEST(LocalSearchAnswer, HitsTextKeepsEveryCodeUnit) {
  struct Row {
    SearchHit hit;
    const char* text;
  };
  // In the last row D800 and DC00 join into U+10000, written as four UTF-8 bytes, while DC01 stays
  // alone and is escaped.
  const Row rows[] = {
      {{"plain", ContentMatch{u"a cat", {}, {}, {}}}, R"({"id":"plain","snippet":"a cat"})"},
      {{"q\"uote\\\n\x01 \xC3\xA9", ContentMatch{u"\u00e9\u03c3 \U0001F600 \"\\\t\x01", true, 2u,
                                                   std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {3, 5}}}},
       "{\"id\":\"q\\\"uote\\\\\\n\\u0001 \xC3\xA9\",\"snippet\":\"\xC3\xA9\xCF\x83 \xF0\x9F\x98\x80 \\\"\\\\\\t\\u0001\","
       "\"contentPhraseMatch\":true,\"contentMatchedTerms\":2,\"contentMatchRanges\":[[0,1],[3,5]]}"},
      // A lone surrogate (a snippet window may cut a pair) stays that one unit.
      {{"lone", ContentMatch{std::u16string{u'a', u'\xD800', u'\xDC00', u'\xDC01', u'b'}, {}, {}, {}}},
       "{\"id\":\"lone\",\"snippet\":\"a\xF0\x90\x80\x80\\udc01b\"}"},
  };
  std::string all = "[";
  std::vector<SearchHit> hits;
  for (const auto& row : rows) {
    EXPECT_EQ(search_hits_text({row.hit}), std::string("[") + row.text + "]") << row.hit.id;
    // hits grows only after this line, so empty marks the first row and later rows get the comma.
    all += (hits.empty() ? "" : ",") + std::string(row.text);
    hits.push_back(row.hit);
  }
  EXPECT_EQ(search_hits_text(hits), all + "]");
  EXPECT_EQ(search_hits_text({}), "[]");
}

}  // namespace
}  // namespace app_lib::local_search
