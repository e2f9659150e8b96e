#pragma once

// The production Env: POSIX files and processes, Asio pools for the
// asynchronous runtime and its blocking pool. The main-thread poster and the
// Trash come from the platform layer, so this class links without GTK.

#include <functional>
#include <memory>

#include "core/env.h"
#include "shell/fs_posix.h"

namespace app_lib::shell {

struct PosixEnvHooks {
  // Runs a task on the platform main thread (g_main_context_invoke).
  std::function<void(Task)> post_to_main;
  // Moves a path to the user's Trash (GIO).
  std::function<Result<void>(const std::string&)> trash;
};

class PosixEnv : public Env {
 public:
  PosixEnv(PosixEnvHooks hooks, unsigned async_threads = 4, unsigned blocking_threads = 8,
           unsigned file_threads = 4);
  ~PosixEnv() override;

  Result<std::string> read_file(const std::string& path) override;
  Result<void> write_file(const std::string& path, const std::string& data) override;
  Result<void> append_file(const std::string& path, const std::string& data) override;
  Result<void> rename(const std::string& from, const std::string& to) override;
  Result<void> fsync(const std::string& path) override;
  Result<FileStat> stat(const std::string& path, bool follow = true) override;
  Result<std::vector<DirEntry>> list_dir(const std::string& path) override;
  Result<void> make_dir(const std::string& path) override;
  Result<void> remove(const std::string& path) override;
  Result<void> trash(const std::string& path) override;
  fs::FileSystem& file_system() override { return files_; }
  void schedule_async(Task task) override;
  void schedule_blocking(Task task) override;
  void schedule_file_work(Task task) override;
  void post_to_main(Task task) override;
  int64_t now_monotonic_ns() override;
  int64_t now_wall_ns() override;
  std::optional<std::string> get_env(const std::string& name) override;

  // Stops accepting work and joins the pools; pending tasks are dropped.
  void shutdown();

 private:
  struct Pools;
  PosixEnvHooks hooks_;
  PosixFileSystem files_;
  std::unique_ptr<Pools> pools_;
};

}  // namespace app_lib::shell
