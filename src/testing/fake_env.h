#pragma once

// An in-memory Env for tests: files in a map, a manual clock that moves only
// when the test calls advance(), and task queues that run only when the test
// drains them, so a test decides the order in which work completes.

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "core/env.h"
#include "testing/fake_file_system.h"

namespace app_lib::testing {

class FakeEnv : public Env {
 public:
  // Files as {path: contents}; parent folders are created implicitly.
  void add_file(const std::string& path, const std::string& contents, int64_t mtime_ns = 0);
  void add_dir(const std::string& path);
  bool has(const std::string& path) const;
  void advance(int64_t ns) { mono_ns_ += ns; wall_ns_ += ns; }
  void set_env(const std::string& name, std::string value) { vars_[name] = std::move(value); }

  // Runs queued tasks; each returns how many ran.
  size_t run_async();
  size_t run_blocking();
  size_t run_main();
  // Runs one queued blocking task chosen by index (0 = oldest).
  bool run_blocking_at(size_t index);
  size_t pending_blocking() const;
  // Drains all three queues until they stay empty.
  void run_all();


  Result<std::string> read_file(const std::string& path) override;
  Result<void> write_file(const std::string& path, const std::string& data) override;
  Result<void> rename(const std::string& from, const std::string& to) override;
  Result<void> fsync(const std::string& path) override;
  Result<FileStat> stat(const std::string& path, bool follow = true) override;
  Result<std::vector<DirEntry>> list_dir(const std::string& path) override;
  Result<void> make_dir(const std::string& path) override;
  Result<void> remove(const std::string& path) override;
  Result<void> trash(const std::string& path) override;
  void schedule_async(Task task) override;
  void schedule_blocking(Task task) override;
  void post_to_main(Task task) override;
  int64_t now_monotonic_ns() override { return mono_ns_; }
  int64_t now_wall_ns() override { return wall_ns_; }
  std::optional<std::string> get_env(const std::string& name) override;

  std::vector<std::string> trashed;
  // What the file module sees (separate from the files above).
  FakeFileSystem files;
  fs::FileSystem& file_system() override { return files; }

 private:
  struct Node {
    bool dir = false;
    std::string data;
    int64_t mtime_ns = 0;
  };
  static std::string parent_of(const std::string& path);
  size_t drain(std::deque<Task>& queue);

  mutable std::mutex mu_;
  std::map<std::string, Node> nodes_{{"/", Node{true, {}, 0}}};
  std::deque<Task> async_, blocking_, main_;
  std::map<std::string, std::string> vars_;
  // Atomic: worker threads under test read the clock while the test moves it.
  std::atomic<int64_t> mono_ns_{1'000'000'000};
  std::atomic<int64_t> wall_ns_{1'700'000'000'000'000'000};
};

}  // namespace app_lib::testing
