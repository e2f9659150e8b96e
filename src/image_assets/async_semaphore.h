#pragma once

// A counting semaphore whose waiters are callbacks instead of blocked
// threads, so a request waiting for a read permit occupies no thread.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace app_lib::image_assets {

class AsyncSemaphore : public std::enable_shared_from_this<AsyncSemaphore> {
 public:
  // Held while a read runs; destroying the last copy gives the permit back.
  using Permit = std::shared_ptr<void>;
  using Waiter = std::function<void(Permit)>;

  // Use create(): permits point back at the semaphore.
  static std::shared_ptr<AsyncSemaphore> create(size_t permits);

  // Calls `then` with a permit: at once on the calling thread when one is
  // free, otherwise on the thread that frees one, in order of arrival.
  // `then` should only hand the work on (schedule it), never block.
  void acquire(Waiter then);

  size_t available() const;
  size_t waiting() const;

 private:
  explicit AsyncSemaphore(size_t permits) : available_(permits) {}
  Permit make_permit();
  void release();

  mutable std::mutex mu_;
  size_t available_;
  std::deque<Waiter> waiters_;
};

}  // namespace app_lib::image_assets
