#pragma once

// Collects the changes of one watched folder into batches: a batch closes
// 250 ms after its first path or as soon as it holds 1024 paths, and
// "rules" and "rescan" changes go out at once after the pending batch.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/env.h"
#include "watcher/change.h"

namespace app_lib::watcher {

inline constexpr int64_t kBatchWindowNs = 250'000'000;
inline constexpr size_t kBatchLimit = 1024;

using EmitFn = std::function<void(const FsChange&)>;

// The batch state. Every member expects `mu()` to be held by the caller,
// and the emit callback runs under it so batches keep their order.
class BatchShared {
 public:
  explicit BatchShared(EmitFn emit) : emit_(std::move(emit)) {}

  std::mutex& mu() { return mu_; }
  std::condition_variable& cv() { return cv_; }

  // Adds a change at monotonic time `now_ns`. Returns true when a batch was
  // opened, so the batch thread must learn its deadline.
  bool collect(const FsChange& change, int64_t now_ns);
  // Emits the pending batch, if any.
  void flush();
  // Emits the pending batch when its deadline has passed; otherwise the
  // nanoseconds left (none with no batch pending).
  std::optional<int64_t> flush_if_due(int64_t now_ns);
  void discard() { pending_.reset(); }
  bool stopped() const { return stopped_; }
  void set_stopped() { stopped_ = true; }

 private:
  struct Pending {
    std::string folder_id;
    std::string kind;
    int64_t deadline_ns = 0;
    std::set<std::string> paths, asset_paths, directory_paths, content_parent_paths;
    size_t size() const {
      return paths.size() + asset_paths.size() + directory_paths.size() + content_parent_paths.size();
    }
  };
  void emit(const FsChange& change);

  std::mutex mu_;
  std::condition_variable cv_;
  EmitFn emit_;
  std::optional<Pending> pending_;
  bool stopped_ = false;
};

// The batch state and its "fs-change-batch" thread. The thread sleeps
// without a time-out while nothing is pending.
class WatchBatch {
 public:
  // Errors: the thread creation's text.
  static Result<std::unique_ptr<WatchBatch>> start(Env& env, EmitFn emit);
  ~WatchBatch() { stop(false); }

  // Classifies under the batch lock and collects the result; dropped once
  // stopped.
  template <typename Classify>
  void handle(Classify&& classify) {
    std::lock_guard<std::mutex> lock(shared_->mu());
    if (shared_->stopped()) return;
    if (auto change = classify()) {
      if (shared_->collect(*change, env_.now_monotonic_ns())) shared_->cv().notify_one();
    }
  }

  // Stops the thread, first emitting (flush) or dropping the pending batch.
  // Idempotent.
  void stop(bool flush);

  BatchShared& shared() { return *shared_; }

 private:
  WatchBatch(Env& env, EmitFn emit) : env_(env), shared_(std::make_shared<BatchShared>(std::move(emit))) {}
  void run();

  Env& env_;
  std::shared_ptr<BatchShared> shared_;
  std::thread thread_;
};

}  // namespace app_lib::watcher
