/*
 * Pins down what other tests rely on in FakeEnv: disk-like errors and subtree moves, and time and
 * tasks that stand still until the test acts.
 */
#include "testing/fake_env.h"

#include <gtest/gtest.h>

namespace app_lib::testing {
namespace {

TEST(FakeEnv, FilesBehaveLikeADisk) {
  FakeEnv env;
  env.add_file("/notes/a.md", "hello", 5);
  EXPECT_EQ(env.read_file("/notes/a.md").value(), "hello");
  EXPECT_TRUE(env.read_file("/notes/b.md").error().is_not_found());
  // Writing does not create parent folders, unlike add_file().
  EXPECT_FALSE(env.write_file("/missing/x.md", "x").ok());
  ASSERT_TRUE(env.rename("/notes", "/moved").ok());
  EXPECT_TRUE(env.has("/moved/a.md"));
  EXPECT_FALSE(env.has("/notes/a.md"));
  EXPECT_FALSE(env.remove("/moved").ok());  // not empty
  auto list = env.list_dir("/moved");
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].name, "a.md");
  ASSERT_TRUE(env.trash("/moved").ok());
  EXPECT_FALSE(env.has("/moved/a.md"));
}

TEST(FakeEnv, ClockAndQueuesMoveOnlyWhenTold) {
  FakeEnv env;
  int64_t t = env.now_monotonic_ns();
  env.advance(250);
  EXPECT_EQ(env.now_monotonic_ns(), t + 250);
  int ran = 0;
  // The blocking task queues a main task, so run_all() has to pick up work that is added while it
  // drains.
  env.schedule_blocking([&] { env.post_to_main([&] { ++ran; }); });
  EXPECT_EQ(ran, 0);
  env.run_all();
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace app_lib::testing
