#include "image_assets/async_semaphore.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace app_lib::image_assets {
namespace {

TEST(AsyncSemaphore, WaitersGetFreedPermitsInOrderOfArrival) {
  auto sem = AsyncSemaphore::create(2);
  std::map<int, AsyncSemaphore::Permit> held;
  std::vector<int> order;
  for (int i = 0; i < 5; ++i)
    sem->acquire([&, i](AsyncSemaphore::Permit p) {
      order.push_back(i);
      held[i] = std::move(p);
    });
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  EXPECT_EQ(sem->available(), 0u);
  EXPECT_EQ(sem->waiting(), 3u);

  held[0].reset();  // passes straight to waiter 2
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(sem->available(), 0u);
  // A copy of a permit holds it too; only the last copy gives it back.
  AsyncSemaphore::Permit copy = held[1];
  held[1].reset();
  EXPECT_EQ(order.size(), 3u);
  copy.reset();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));

  held[2].reset();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(sem->waiting(), 0u);
  held[3].reset();
  held[4].reset();
  EXPECT_EQ(sem->available(), 2u);
}

}  // namespace
}  // namespace app_lib::image_assets
