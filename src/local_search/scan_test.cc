/*
 * Runs whole scans over a fake file system and checks which ids come back. The helper file writes
 * and registers a note; scan then calls begin_scan and hands the epoch it returns to the worker.
 * Changes in mid-scan are staged by an on_call hook that acts when a chosen path is opened.
 */
#include "local_search/scan.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "local_search/text.h"
#include "testing/fake_env.h"

namespace app_lib::local_search {
namespace {

using testing::FakeFileSystem;

class ScanTest : public ::testing::Test {
 protected:
  // The baseline is deferred so that registering opens no file and the hooks below meet the scan's
  // own opens. A failed ASSERT here leaves this helper, not the calling test.
  void file(const std::string& id, const std::string& path, const std::string& text) {
    env.files.add_file(path, text);
    ASSERT_TRUE(local_search_register_sync(env, registry, registry.epoch.load(),
                                           {{id, path, std::nullopt, std::nullopt, true}})
                    .ok());
  }
  std::vector<std::string> scan(uint64_t generation, const std::string& needle, unsigned threads = 4) {
    const uint64_t epoch = begin_scan(registry, generation);
    std::vector<std::string> ids;
    for (auto& h : local_search_scan_sync(env, registry, generation, epoch, to_utf16(needle), 0, threads))
      ids.push_back(h.id);
    // Hits arrive in the order the threads finish, so they are sorted to compare.
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  testing::FakeEnv env;
  Registry registry;
};

TEST_F(ScanTest, FindsRegisteredMarkdownOnly) {
  file("a", "/v/a.md", "A Cat sat on the mat");
  file("b", "/v/b.md", "the cat");
  file("c", "/v/c.md", "a dog");
  file("page", "/v/page.HTML", "a cat");
  file("old", "/v/old.htm", "a cat");
  file("big", "/v/big.md", "a cat " + std::string(4'000'000, 'x'));
  file("gone", "/v/gone.md", "a cat");
  file("broken", "/v/broken.md", "\xFF\xFE a cat");  // decoded with replacements, still searched
  ASSERT_TRUE(env.files.unlink("/v/gone.md").ok());
  EXPECT_EQ(scan(1, "a cat"), (std::vector<std::string>{"a", "b", "broken"}));
  // Generations have to rise from scan to scan: begin_scan does not lower the latest one, so a
  // smaller number would be superseded at once.
  EXPECT_EQ(scan(2, "CAT"), (std::vector<std::string>{"a", "b", "broken"}));
  EXPECT_EQ(scan(3, "ca"), std::vector<std::string>{});
}

TEST_F(ScanTest, SupersededScansAnswerNothing) {
  for (int i = 0; i < 8; ++i) file("n" + std::to_string(i), "/v/" + std::to_string(i) + ".md", "cat");
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
  } cases[] = {
      {"newer generation", [&] { begin_scan(registry, 100); }},
      {"newer too-short scan", [&] { scan(100, "ca"); }},
      {"clear", [&] { local_search_clear_sync(registry, registry.epoch.load()); }},
  };
  uint64_t generation = 10;
  for (const auto& c : cases) {
    // The first case raises this to 100; without the reset, the next scan's generation 12 would be
    // superseded before it started.
    registry.latest_generation = 0;
    bool fired = false;
    env.files.on_call = [&](FakeFileSystem::Op op, const std::string& path) {
      if (op != FakeFileSystem::Op::kOpen || path != "/v/3.md" || fired) return;
      fired = true;
      c.meanwhile();
    };
    ++generation;
    EXPECT_EQ(scan(generation, "cat"), std::vector<std::string>{}) << c.name;
    EXPECT_TRUE(fired) << c.name;
    env.files.on_call = nullptr;
  }
  // Files re-registered after the clear are found by a fresh scan.
  for (int i = 0; i < 8; ++i) file("n" + std::to_string(i), "/v/" + std::to_string(i) + ".md", "cat");
  // Generation 1 is accepted again because the clear reset the latest generation.
  EXPECT_EQ(scan(1, "cat", 1).size(), 8u);
}

TEST_F(ScanTest, SkipsEntriesMovedDuringTheScan) {
  file("a", "/v/a.md", "cat");
  file("b", "/v/b.md", "cat");
  env.files.add_file("/v/elsewhere.md", "dog");
  env.files.on_call = [&](FakeFileSystem::Op op, const std::string& path) {
    if (op == FakeFileSystem::Op::kOpen && path == "/v/b.md") {
      // The scan has to be free of this mutex while it reads, or the hook would hang. The opened
      // text says "cat", but the path re-check then drops b.
      std::lock_guard lock(registry.mutex);
      registry.entries["b"].path = "/v/elsewhere.md";
    }
  };
  EXPECT_EQ(scan(1, "cat", 1), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace app_lib::local_search
