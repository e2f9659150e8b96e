#include "ipc/record_reader.h"

#include <gtest/gtest.h>

namespace app_lib::ipc {
namespace {

std::string nested(size_t depth, const std::string& inner) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += R"({"a":[)";
  text += inner;
  for (size_t i = 0; i < depth; ++i) text += "]}";
  return text;
}

// The reader once copied every subtree into its parent when the parent
// closed: a record nested 8,000 deep took 12 s and 5.5 GB. It now holds each
// value once; deep and wide records are read exactly.
TEST(RecordReader, ReadsDeepAndWideRecordsExactly) {
  auto deep = read_json_node(nested(8000, "\"leaf\""), 20000);
  ASSERT_TRUE(deep.ok()) << deep.error().detail();
  const JsonNode* node = &deep.value();
  size_t depth = 0;
  while (node->value.is_object()) {
    ASSERT_EQ(node->members.size(), 1u);
    ASSERT_EQ(node->members[0].second.items.size(), 1u);
    node = &node->members[0].second.items[0];
    ++depth;
  }
  EXPECT_EQ(depth, 8000u);
  EXPECT_EQ(node->value, "leaf");

  std::string wide = "{";
  for (int i = 0; i < 100000; ++i) wide += "\"k" + std::to_string(i % 50000) + "\":[" + std::to_string(i) + "],";
  wide += R"("tail":"x"})";
  auto w = read_json_node(wide);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w->members.size(), 100001u);  // repeats kept, in order
  EXPECT_EQ(w->members[50000].first, "k0");
  EXPECT_EQ(w->members[50000].second.items[0].value, 50000);
  EXPECT_EQ(find_member(*w, "k0")->items[0].value, 50000);  // the last one, as nlohmann keeps it
}

TEST(RecordReader, RefusesNestingPastTheLimit) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {nested(kMaxArgsDepth / 2, "1"), ""},  // an object and an array per step
      {nested(8000, "1"), "nested deeper than 512 levels"},
      {std::string(100000, '['), "nested deeper than 512 levels"},
      {"{\"a\":", "not JSON"},
  };
  for (const auto& c : cases) {
    auto node = read_json_node(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(node.ok()) << node.error().detail();
    } else {
      ASSERT_FALSE(node.ok()) << c.text.size();
      EXPECT_EQ(node.error().detail(), c.error);
    }
  }
  // Through a command's argument the refusal names the argument.
  Args args("fs_watch_folder", nlohmann::json::object(), R"({"filter":)" + nested(600, "1") + "}");
  auto filter = decode_argument<int>(args, "filter", [](const JsonNode&) -> Result<int> { return 0; });
  ASSERT_FALSE(filter.ok());
  EXPECT_EQ(filter.error().detail().rfind("invalid args `filter` for command `fs_watch_folder`", 0), 0u);
}

}  // namespace
}  // namespace app_lib::ipc
