/*
 * Keeps a permit count and a queue of callbacks under one mutex, and runs callbacks only after
 * unlocking, because one may drop its permit at once and so re-enter release, which takes the same
 * mutex.
 */
#include "image_assets/async_semaphore.h"

namespace app_lib::image_assets {

std::shared_ptr<AsyncSemaphore> AsyncSemaphore::create(size_t permits) {
  return std::shared_ptr<AsyncSemaphore>(new AsyncSemaphore(permits));
}

AsyncSemaphore::Permit AsyncSemaphore::make_permit() {
  // The permit keeps the semaphore alive until it is given back.
  auto self = shared_from_this();
  // A shared_ptr runs its deleter even for a null pointer, but such a permit tests as false while
  // it is held.
  return Permit(static_cast<void*>(nullptr), [self](void*) { self->release(); });
}

void AsyncSemaphore::acquire(Waiter then) {
  {
    std::lock_guard lock(mu_);
    if (available_ == 0) {
      waiters_.push_back(std::move(then));
      return;
    }
    --available_;
  }
  then(make_permit());
}

void AsyncSemaphore::release() {
  Waiter next;
  {
    std::lock_guard lock(mu_);
    if (waiters_.empty()) {
      ++available_;
      return;
    }
    // The permit passes straight to the oldest waiter.
    next = std::move(waiters_.front());
    // available_ stays at zero during a handover, so a new caller cannot overtake the queue.
    waiters_.pop_front();
  }
  next(make_permit());
}

size_t AsyncSemaphore::available() const {
  std::lock_guard lock(mu_);
  return available_;
}

size_t AsyncSemaphore::waiting() const {
  std::lock_guard lock(mu_);
  return waiters_.size();
}

}  // namespace app_lib::image_assets
