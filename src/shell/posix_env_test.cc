/*
 * Exercises PosixEnv on a real temporary directory and its blocking pool, with a main-thread hook
 * that runs tasks on the spot and no trash hook.
 */
#include "shell/posix_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace app_lib::shell {
namespace {

TEST(PosixEnv, FilesAndPools) {
  char tmpl[] = "/tmp/pellimar-env-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::atomic<int> main_tasks{0};
  PosixEnv env({[&](Task t) { t(); ++main_tasks; }, nullptr}, 2, 2);
  ASSERT_TRUE(env.write_file(dir + "/a.md", "x").ok());
  auto st = env.stat(dir + "/a.md");
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->is_regular());
  EXPECT_EQ(st->size, 1u);
  EXPECT_TRUE(env.stat(dir + "/none").error().is_not_found());
  EXPECT_FALSE(env.trash(dir + "/a.md").ok());  // no Trash hook given

  std::atomic<int> done{0};
  // The hook runs inline, so done is raised on pool threads and has to be atomic.
  for (int i = 0; i < 4; ++i) env.schedule_blocking([&] { env.post_to_main([&] { ++done; }); });
  // Polls for at most 200 sleeps of 5 ms, about one second.
  for (int i = 0; i < 200 && done < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(done.load(), 4);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace app_lib::shell
