/*
 * Drives the registry workers against a fake environment and checks what they leave behind: entry
 * counts, baselines, heads and link lists. Tests register mostly through add, which passes the
 * current epoch, and read the result back through the workers. Races need no threads here: an
 * on_call hook runs a competing registry call at the moment a worker opens a file. That works
 * because no worker holds the registry's mutex while it reads; otherwise the hook would deadlock.
 */
#include "local_search/registry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fs/stamps.h"
#include "testing/fake_env.h"

namespace app_lib::local_search {
namespace {

using testing::FakeFileSystem;

Registration with_content(std::string id, std::string path, std::string content, double mtime) {
  return {std::move(id), std::move(path), std::move(content), mtime, false};
}
// With neither content nor time given, the baseline has to come from the file: during registration
// itself or, with `defer`, from a later read of the heads.
Registration from_disk(std::string id, std::string path, bool defer = false) {
  return {std::move(id), std::move(path), std::nullopt, std::nullopt, defer};
}

// gtest builds a new fixture for each test, so the epoch starts at 0, which is why some calls
// below pass 0 outright.
class RegistryTest : public ::testing::Test {
 protected:
  size_t add(const std::vector<Registration>& entries) {
    auto n = local_search_register_sync(env, registry, registry.epoch.load(), entries);
    EXPECT_TRUE(n.ok());
    return n.ok() ? n.value() : 0;
  }
  std::optional<IndexBaseline> baseline(const std::string& id) {
    auto b = local_search_baselines_sync(registry, {id});
    // A registered id without a baseline gives an empty list, which the tests see as nullopt.
    if (b.empty()) return std::nullopt;
    return b[0];
  }
  testing::FakeEnv env;
  Registry registry;
};

TEST_F(RegistryTest, BaselineFromGivenContentNeedsNoDiskRead) {
  // The text ends in a properly encoded U+FFFD, and the baseline is still expected to be lossy: a
  // replacement character in given content counts as a sign of lossy decoding.
  const std::string text = "caf\xC3\xA9 \xEF\xBF\xBD";
  EXPECT_EQ(add({with_content("n1", "/v/absent.md", text, 1234.5), with_content("n2", "/v/b.md", "x", 1),
                 {"n3", "/v/c.md", "x", std::nullopt, false}}),
            3u);
  EXPECT_EQ(baseline("n1"), (IndexBaseline{"n1", fs::content_hash(text), 1234.5, true}));
  EXPECT_FALSE(baseline("n3"));  // content without a time: no baseline
  // None of these paths exists in the fake files, and n3 must not fall back to a read for its
  // missing time.
  EXPECT_TRUE(env.files.calls.empty());
}

TEST_F(RegistryTest, LaterRegistrationsOfAnIdWin) {
  env.files.add_file("/v/a.md", "old");
  EXPECT_EQ(add({from_disk("n", "/v/a.md"), with_content("n", "/v/b.md", "new", 9)}), 1u);
  EXPECT_EQ(baseline("n")->hash, fs::content_hash("new"));

  // A second call registers the id while the first still reads the file:
  // the first one's baseline is dropped.
  bool nested = false;
  // Runs inside the outer add's open. The flag is set before the inner add so that the hook acts
  // once. No clear happens, so the epoch stays the same and the outer call must notice that the
  // entry itself was replaced.
  env.files.on_call = [&](FakeFileSystem::Op op, const std::string& path) {
    if (op != FakeFileSystem::Op::kOpen || path != "/v/a.md" || nested) return;
    nested = true;
    add({with_content("n", "/v/c.md", "newest", 10)});
  };
  add({from_disk("n", "/v/a.md")});
  EXPECT_TRUE(nested);
  EXPECT_EQ(baseline("n")->hash, fs::content_hash("newest"));
}

TEST_F(RegistryTest, DeferredBaselineComesFromAStableHead) {
  env.files.add_file("/v/a.md", "---\ntitle: A\n---\nbody");
  add({from_disk("a", "/v/a.md", /*defer=*/true)});
  EXPECT_FALSE(baseline("a"));
  EXPECT_TRUE(env.files.calls.empty());
  auto heads = local_search_heads_sync(env, registry, {"a", "unknown"});
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].content, "---\ntitle: A\n---\nbody");
  EXPECT_TRUE(heads[0].stable);
  EXPECT_FALSE(heads[0].truncated);
  EXPECT_EQ(baseline("a")->hash, fs::content_hash("---\ntitle: A\n---\nbody"));
}

TEST_F(RegistryTest, HeadOfAHugeFileHasNoContent) {
  // 2,000,000 ASCII letters make as many UTF-16 units: over the 1,048,576 allowed for a head,
  // though still under kSearchReadLimit.
  env.files.add_file("/v/big.md", std::string(2'000'000, 'x'));
  add({from_disk("big", "/v/big.md", true)});
  auto heads = local_search_heads_sync(env, registry, {"big"});
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].utf16_units, 2'000'000u);
  EXPECT_EQ(heads[0].content, "");
  EXPECT_TRUE(heads[0].truncated);
}

TEST_F(RegistryTest, ClearDuringRegistrationLeavesNoneOfItsEntries) {
  env.files.add_file("/v/a.md", "a");
  env.files.add_file("/v/b.md", "b");
  env.files.add_file("/v/c.md", "c");
  const uint64_t epoch = registry.epoch.load();
  env.files.on_call = [&](FakeFileSystem::Op op, const std::string& path) {
    // When b is opened, a is registered and c not yet reached: the clear drops a, and the moved
    // epoch keeps b and c out.
    if (op == FakeFileSystem::Op::kOpen && path == "/v/b.md") local_search_clear_sync(registry, epoch);
  };
  auto n = local_search_register_sync(env, registry, epoch,
                                      {from_disk("a", "/v/a.md"), from_disk("b", "/v/b.md"), from_disk("c", "/v/c.md")});
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n.value(), 0u);
  EXPECT_EQ(registry.size(), 0u);
  // Work that read the old epoch changes nothing any more; a second clear of
  // that epoch does not clear again.
  add({with_content("d", "/v/d.md", "d", 1)});
  // d was registered under the new epoch, so both calls with the old one answer the unchanged
  // count of 1.
  EXPECT_EQ(local_search_remove_sync(registry, epoch, {"d"}), 1u);
  EXPECT_EQ(local_search_clear_sync(registry, epoch), 1u);
}

TEST_F(RegistryTest, RejectsParentComponentsAfterEarlierEntries) {
  auto n = local_search_register_sync(env, registry, 0,
                                      {with_content("a", "/v/a.md", "a", 1), with_content("b", "/v/../b.md", "b", 1),
                                       with_content("c", "/v/c.md", "c", 1)});
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().detail(), "path rejected: '..' components are not allowed");
  // a is what remains: b was rejected, which ended the call before c.
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(local_search_remove_sync(registry, 0, {"zz"}), 1u);
}

TEST_F(RegistryTest, LinksListEverythingThatMayLink) {
  // The blank between "]" and "(" keeps this text from holding a link mark, so it is the one id
  // left out below.
  env.files.add_file("/v/plain.md", "just text [x] (y)");
  env.files.add_file("/v/inline.md", "see [x](y.md)");
  env.files.add_file("/v/wiki.md", "see [[y]]");
  env.files.add_file("/v/ref.md", "[x]: y.md");
  env.files.add_file("/v/huge.md", std::string(kSearchReadLimit + 1, 'x'));
  add({from_disk("plain", "/v/plain.md", true), from_disk("inline", "/v/inline.md", true),
       from_disk("wiki", "/v/wiki.md", true), from_disk("ref", "/v/ref.md", true),
       from_disk("huge", "/v/huge.md", true), from_disk("gone", "/v/gone.md", true)});
  EXPECT_EQ(local_search_links_sync(env, registry, {"plain", "inline", "wiki", "ref", "huge", "gone", "unknown"}),
            (std::vector<std::string>{"inline", "wiki", "ref", "huge", "gone", "unknown"}));
}

TEST_F(RegistryTest, LinksWithNeedlesListOnlyFilesNamingThem) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"wiki", "see [[My-Plan]]"},          // case and dash folded
      {"blank", "see [[my plan|the plan]]"},
      {"encoded", "see [p](docs/My%20Plan.md)"},
      {"other", "see [[elsewhere]]"},
      {"plain", "my plan, but no link marks"},
  };
  std::vector<Registration> entries;
  for (const auto& [id, text] : files) {
    env.files.add_file("/v/" + id + ".md", text);
    entries.push_back(from_disk(id, "/v/" + id + ".md", true));
  }
  env.files.add_file("/v/huge.md", std::string(kSearchReadLimit + 1, 'x'));
  entries.push_back(from_disk("huge", "/v/huge.md", true));
  add(entries);
  // The needle is already in folded form, lower case with a blank. huge and unknown cannot be
  // checked for it and so stay listed; plain holds it but has no link mark.
  EXPECT_EQ(local_search_links_sync(env, registry, {"wiki", "blank", "encoded", "other", "plain", "huge", "unknown"}, {"my plan"}),
            (std::vector<std::string>{"wiki", "blank", "encoded", "huge", "unknown"}));
}

}  // namespace
}  // namespace app_lib::local_search
