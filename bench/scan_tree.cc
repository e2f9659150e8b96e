// The driver of bench/scan_tree: fs_scan_tree on a folder of 40,000 notes
// (made by make-vault, shaped like a real vault) beside
// `find ROOT -printf '%P %s %T@\n'`, which reads every entry's status as the
// scan reads every note's, alternating runs after a warm run of each, and the
// host's memory after 20 scans through the command path.
//
// Three figures per run: find; the worker plus the answer text it sends
// ("host work"); and the whole command path (message parsed, router, the
// blocking pool, the answer text handed to the responder as the window's
// bridge gets it). Memory is the proportional set size from
// /proc/self/smaps_rollup before the first scan and after 20 scans, the
// answers dropped.
//
// Usage: scan_tree_bench [--runs N] [--scans N] [--dir VAULT]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fs/scan_commands.h"
#include "fs/scan_config.h"
#include "fs/tree_scan.h"
#include "ipc/router.h"
#include "shell/posix_env.h"
#include "testing/fake_app.h"

extern char** environ;

namespace {

using namespace app_lib;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* kToken = "bench-launch-token";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "scan_tree bench: %s\n", what.c_str());
  std::exit(1);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

int run(const std::vector<std::string>& args, const char* out_path) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path, O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) die("cannot run " + args[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double time_find(const std::string& root) {
  auto t0 = Clock::now();
  if (run({"find", root, "-printf", "%P %s %T@\n"}, "/dev/null") != 0) die("find failed");
  return ms_since(t0);
}

double pss_mb() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Pss:", 0) == 0) return std::atof(line.c_str() + 4) / 1024.0;
  return -1;
}

// The configuration the page sends for a full rescan of an ordinary folder.
json page_config() {
  return {{"ignoredDirs", {".git", "node_modules", ".next", ".nuxt", "dist", "build", "coverage", ".svelte-kit",
                           ".venv", "venv", "__pycache__", ".pytest_cache", ".mypy_cache", ".ruff_cache", ".idea",
                           ".vscode", ".DS_Store", "target", ".cargo", ".gradle"}},
          {"ignoredDirPaths", {".claude/worktrees"}},
          {"trackedExtensions", {".md", ".yaml", ".yml", ".json", ".html", ".htm"}},
          {"excludedSuffixes", {"-lock.json", ".tsbuildinfo"}},
          {"dottedExcludedExtensions", {".json"}},
          {"excludedPaths", json::array()},
          {"maxDepth", nullptr},
          {"dirBudget", 50000},
          {"scanId", "bench"},
          {"emitProgress", true},
          {"fingerprint", true},
          {"checkGitignore", true},
          {"recentImages", {{"extensions", {".png", ".jpg", ".jpeg", ".svg", ".gif"}}, {"modifiedSinceMs", 0}}}};
}

// Tasks the host posts to the main thread, run by the bench thread in its
// place.
class MainQueue {
 public:
  void post(Task task) {
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }
  template <typename Done>
  void run_until(Done done) {
    while (!done()) {
      Task task;
      {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Task> tasks_;
};

// Takes the answer text as the window's bridge does (no parse), and hands
// its size to the main thread.
class TextKeeper : public Responder {
 public:
  TextKeeper(Env& env, std::optional<size_t>& out) : env_(env), out_(out) {}
  void resolve(const json& value) override { keep(value.dump()); }
  void reject(const json& error) override { die("scan rejected: " + error.dump()); }
  void resolve_json_text(const std::string& text) override { keep("{\"ok\":true,\"value\":" + text + "}"); }

 private:
  void keep(std::string envelope) {
    env_.post_to_main([&out = out_, size = envelope.size()] { out = size; });
  }
  Env& env_;
  std::optional<size_t>& out_;
};

class Host {
 public:
  Host()
      : env_(shell::PosixEnvHooks{[this](Task task) { main_.post(std::move(task)); },
                                  [](const std::string&) -> Result<void> {
                                    return Error::unavailable("no Trash in the bench");
                                  }}),
        router_(env_, app_, kToken) {
    app_lib::fs::register_scan_commands(router_);
  }
  ~Host() { env_.shutdown(); }

  size_t scan(const std::string& root) {
    std::string posted =
        json{{"token", kToken}, {"cmd", "fs_scan_tree"}, {"args", {{"root", root}, {"config", page_config()}}}}.dump();
    std::optional<size_t> answer;
    router_.handle_message(json::parse(posted), "main", std::make_shared<TextKeeper>(env_, answer));
    main_.run_until([&] { return answer.has_value(); });
    return *answer;
  }
  Env& env() { return env_; }

 private:
  MainQueue main_;
  testing::FakeApp app_;
  shell::PosixEnv env_;
  Router router_;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 9, scans = 20;
  std::string vault = (std::filesystem::temp_directory_path() / "pellimar-scan-bench-vault").string();
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--scans") && i + 1 < argc) scans = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) vault = argv[++i];
    else die(std::string("unknown argument ") + argv[i]);
  }
  if (!std::filesystem::exists(vault)) {
    std::printf("making a vault of 40,000 notes in %s\n", vault.c_str());
    if (run({"/work/shared/tools/make-vault", vault}, "/dev/null") != 0) die("make-vault failed");
  }

  Host host;
  const double pss_before = pss_mb();
  auto config = fs::scan_tree_config_from_args(Args("fs_scan_tree", json{{"config", page_config()}}));
  if (!config.ok()) die("config: " + config.error().detail());

  size_t documents = 0;
  uint32_t folders = 0;
  auto host_work = [&] {
    auto t0 = Clock::now();
    auto r = fs::fs_scan_tree_sync(host.env(), vault, config.value(), nullptr);
    if (!r.ok()) die("scan failed: " + r.error().detail());
    std::string text = fs::scan_tree_result_text(r.value());
    double ms = ms_since(t0);
    documents = r->files.size();
    folders = r->dirs_visited;
    return ms;
  };
  auto command = [&] {
    auto t0 = Clock::now();
    host.scan(vault);
    return ms_since(t0);
  };

  time_find(vault);
  host_work();
  command();
  std::vector<double> find_ms, work_ms, command_ms;
  for (int i = 0; i < runs; ++i) {
    // Each round starts with a different one of the three.
    for (int k = 0; k < 3; ++k) {
      switch ((i + k) % 3) {
        case 0: find_ms.push_back(time_find(vault)); break;
        case 1: work_ms.push_back(host_work()); break;
        case 2: command_ms.push_back(command()); break;
      }
    }
  }
  const double f = median(find_ms), w = median(work_ms), c = median(command_ms);
  std::printf("scan_tree bench: %zu documents in %u folders, %d alternating rounds, medians\n", documents, folders,
              runs);
  std::printf("  find -printf '%%P %%s %%T@'   %8.1f ms\n", f);
  std::printf("  host work (scan + answer)   %8.1f ms   %.2fx find\n", w, w / f);
  std::printf("  command path                %8.1f ms   %.2fx find\n", c, c / f);

  for (int i = 0; i < scans; ++i) host.scan(vault);
  const double pss_after = pss_mb();
  std::printf("  host PSS: %.1f MB before, %.1f MB after %d more scans through the command path (aim < 150 MB)\n",
              pss_before, pss_after, scans);
  return 0;
}
