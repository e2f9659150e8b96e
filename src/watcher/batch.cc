/*
 * Merges file changes under one mutex and passes them to the emit callback, on the caller's thread
 * or on the batch thread. collect() fills the pending batch and flushes it at the size limit,
 * while run() sleeps towards the deadline and flushes what is left. The callback runs with the
 * non-recursive mutex held, so it must not call handle() or stop() on the same batch.
 */
#include "watcher/batch.h"

#include <pthread.h>

#include <chrono>
#include <system_error>

namespace app_lib::watcher {

void BatchShared::emit(const FsChange& change) {
  // A page that is gone or busy must not stop the watch.
  try {
    emit_(change);
  } catch (...) {
  }
}

bool BatchShared::collect(const FsChange& change, int64_t now_ns) {
  if (change.kind == "rules" || change.kind == "rescan") {
    flush();
    emit(change);
    return false;
  }
  // Read before the paths go in, because the limit can flush and reopen the batch within this
  // call. A batch that was already pending needs no second wake-up.
  const bool was_pending = pending_.has_value();
  if (pending_ && pending_->kind != change.kind) pending_->kind = "other";
  auto add = [&](const std::vector<std::string>& list, std::set<std::string> Pending::*set) {
    for (const auto& path : list) {
      if (!pending_) {
        pending_.emplace();
        pending_->folder_id = change.folder_id;
        pending_->kind = change.kind;
        pending_->deadline_ns = now_ns + kBatchWindowNs;
      }
      ((*pending_).*set).insert(path);
      // The four set sizes add up, so a path in two lists counts twice. A change with 1500 new
      // paths in one list emits 1024 and leaves 476 in a new batch with its own deadline.
      if (pending_->size() >= kBatchLimit) flush();
    }
  };
  add(change.paths, &Pending::paths);
  add(change.asset_paths, &Pending::asset_paths);
  add(change.directory_paths, &Pending::directory_paths);
  add(change.content_parent_paths, &Pending::content_parent_paths);
  return !was_pending && pending_.has_value();
}

void BatchShared::flush() {
  if (!pending_) return;
  Pending p = std::move(*pending_);
  pending_.reset();
  FsChange c;
  c.folder_id = std::move(p.folder_id);
  c.kind = std::move(p.kind);
  c.paths.assign(p.paths.begin(), p.paths.end());
  c.asset_paths.assign(p.asset_paths.begin(), p.asset_paths.end());
  c.directory_paths.assign(p.directory_paths.begin(), p.directory_paths.end());
  c.content_parent_paths.assign(p.content_parent_paths.begin(), p.content_parent_paths.end());
  emit(c);
}

std::optional<int64_t> BatchShared::flush_if_due(int64_t now_ns) {
  if (!pending_) return std::nullopt;
  int64_t left = pending_->deadline_ns - now_ns;
  if (left > 0) return left;
  flush();
  return std::nullopt;
}

Result<std::unique_ptr<WatchBatch>> WatchBatch::start(Env& env, EmitFn emit) {
  std::unique_ptr<WatchBatch> batch(new WatchBatch(env, std::move(emit)));
  try {
    // The raw pointer stays valid when the unique_ptr moves, and the destructor joins the thread
    // before the object goes away.
    batch->thread_ = std::thread([b = batch.get()] { b->run(); });
  } catch (const std::system_error& e) {
    return Error::internal(e.what());
  }
  // Linux allows 15 characters plus the terminator, which this name fills exactly.
  pthread_setname_np(batch->thread_.native_handle(), "fs-change-batch");
  return batch;
}

void WatchBatch::run() {
  std::unique_lock<std::mutex> lock(shared_->mu());
  while (!shared_->stopped()) {
    auto left = shared_->flush_if_due(env_.now_monotonic_ns());
    if (!left) {
      // With a batch opened meanwhile the collector wakes us.
      shared_->cv().wait(lock);
      continue;
    }
    // Re-read the clock at least every 50 ms: it need not be the wall's.
    shared_->cv().wait_for(lock, std::chrono::nanoseconds(std::min<int64_t>(*left, 50'000'000)));
  }
}

void WatchBatch::stop(bool flush) {
  {
    std::lock_guard<std::mutex> lock(shared_->mu());
    if (!shared_->stopped()) {
      shared_->set_stopped();
      if (flush) {
        shared_->flush();
      } else {
        shared_->discard();
      }
    }
    shared_->cv().notify_all();
  }
  // Joined after the lock is released, since run() must take the mutex again to see the stop flag.
  if (thread_.joinable()) thread_.join();
}

}  // namespace app_lib::watcher
