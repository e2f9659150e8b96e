#include "ipc/message_text.h"

#include <gtest/gtest.h>

namespace app_lib {
namespace {

using nlohmann::json;

std::string nested_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A message whose arguments nest 100,000 arrays deep once killed the host
// with a stack overflow while the arguments were copied: the parse now stops
// at the nesting limit and nothing deep is ever built.
TEST(ParseArgsText, RefusesNestingPastTheLimit) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"x":)" + nested_arrays(kMaxArgsDepth - 1) + "}", true},  // the object is one level
      {R"({"x":)" + nested_arrays(kMaxArgsDepth) + "}", false},
      {R"({"path":"/a.md","x":)" + nested_arrays(100000) + "}", false},
      {R"({"x":)" + std::string(100000, '[') + "}", false},  // unclosed as well
      {R"({"x":)" + std::string(50000, '{') + "}", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_args_text("fs_read_text_file", c.text);
    EXPECT_EQ(parsed.ok(), c.ok) << c.text.size();
    if (!c.ok && !parsed.ok() && c.text.find('{', 1) == std::string::npos) {
      EXPECT_EQ(parsed.error().detail(),
                "invalid args for command `fs_read_text_file`: nested deeper than 512 levels");
    }
  }
}

TEST(ParseArgsText, NamesWhatIsWrongWithTextThatIsNotJson) {
  struct Case {
    const char* text;
    const char* error;  // "" when it parses
  } cases[] = {
      {R"({"content":"a\ud800b"})", "lone UTF-16 surrogate (\\ud800)"},
      {R"({"content":"a\uDC00"})", "lone UTF-16 surrogate (\\uDC00)"},
      {R"({"content":"\ude00\ud83d"})", "lone UTF-16 surrogate (\\ude00)"},
      {R"({"content":"\ud83d\ude00 \ud800"})", "lone UTF-16 surrogate (\\ud800)"},
      {R"({"content":"\\ud800"})", ""},  // an escaped backslash, then plain letters
      {R"({"content":"\ud83d\ude00"})", ""},
      {R"({"path":)", "not JSON ("},
      {R"({"path":"/a"} x)", "not JSON ("},
  };
  for (const auto& c : cases) {
    auto parsed = parse_args_text("fs_write_text_file", c.text);
    if (*c.error == '\0') {
      EXPECT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().detail();
      continue;
    }
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().detail().rfind("invalid args for command `fs_write_text_file`: not JSON", 0), 0u)
        << parsed.error().detail();
    EXPECT_NE(parsed.error().detail().find(c.error), std::string::npos) << parsed.error().detail();
  }
}

TEST(ParseArgsText, ReadsValuesAsTheArgumentChecksExpect) {
  auto parsed = parse_args_text(
      "x", R"({"n":0,"neg":-3,"big":18446744073709551615,"f":1.5,"s":"\ud83d\ude00\n","k":1,"k":2,"l":[true,null]})");
  ASSERT_TRUE(parsed.ok()) << parsed.error().detail();
  const json& v = parsed.value();
  EXPECT_TRUE(v["n"].is_number_unsigned());  // byte and channel checks want unsigned
  EXPECT_TRUE(v["neg"].is_number_integer());
  EXPECT_EQ(v["big"].get<uint64_t>(), UINT64_MAX);
  EXPECT_EQ(v["f"].get<double>(), 1.5);
  EXPECT_EQ(v["s"], "\xF0\x9F\x98\x80\n");
  EXPECT_EQ(v["k"], 2);  // the last of repeated keys, as nlohmann keeps it
  EXPECT_EQ(v["l"], json::parse("[true,null]"));

  // JSON.stringify writes integers beyond 64 bits; they read as floating point.
  auto huge = parse_args_text("x", R"({"n":100000000000000000000000})");
  ASSERT_TRUE(huge.ok()) << huge.error().detail();
  EXPECT_DOUBLE_EQ(huge.value()["n"].get<double>(), 1e23);
  auto deep_huge = parse_args_text("x", R"({"n":100000000000000000000000,"x":)" + nested_arrays(600) + "}");
  EXPECT_FALSE(deep_huge.ok());

  // A text larger than the kept parser's buffers parses the same way.
  std::string content(5u << 20, 'a');
  auto large = parse_args_text("x", json({{"content", content}}).dump());
  ASSERT_TRUE(large.ok());
  EXPECT_EQ(large.value()["content"].get_ref<const std::string&>().size(), content.size());
}

// The answer writer copies plain runs of a string whole; whatever it writes
// must be what nlohmann's own writer would.
TEST(AppendJson, WritesWhatNlohmannWrites) {
  std::string control;
  for (int c = 0; c < 0x20; ++c) control.push_back(static_cast<char>(c));
  const json cases[] = {
      "plain", "", "quote \" back \\ slash / \x7f", control, "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE6\x9D\xB1",
      "bad \xff byte", "cut \xE6\x9D", json::parse(R"({"b":[1,-2,3.25,1e300,true,null,{}],"a":"x\ny","":[]})"),
      json::array(), json(0.1), json(-0.0), json(UINT64_MAX), json(INT64_MIN),
  };
  for (const auto& value : cases) {
    std::string out = "x";
    append_json(out, value);
    EXPECT_EQ(out, "x" + value.dump(-1, ' ', false, json::error_handler_t::replace)) << value.dump(-1, ' ', true, json::error_handler_t::replace);
  }
}

}  // namespace
}  // namespace app_lib
