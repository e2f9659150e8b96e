// The driver of bench/scan_tree: generates two folder trees (10,000 files in
// 1,000 folders and 100,000 files in 10,000 folders, a tenth of the files
// Markdown), then times the tree-scan worker on each beside
// `find ROOT -name '*.md'` on the same tree, alternating runs after one warm
// run of each, and prints the medians.
//
// Usage: scan_tree_bench [--runs N] [--dir DIR] [--keep]

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fs/tree_scan.h"
#include "shell/posix_env.h"

extern char** environ;

namespace {

using namespace app_lib;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "scan_tree bench: %s\n", what.c_str());
  std::exit(1);
}

// `top` folders of `sub` folders each, `per_dir` files in every folder: one
// Markdown note, the rest of kinds the page does not track.
void generate(const std::string& root, int top, int sub, int per_dir) {
  static const char* kOther[] = {".txt", ".png", ".js", ".css", ".py", ".csv", ".log", ".svg", ".toml"};
  auto fill = [&](const std::string& dir) {
    std::filesystem::create_directories(dir);
    for (int f = 0; f < per_dir; ++f) {
      std::string name = dir + "/file" + std::to_string(f) + (f == 0 ? ".md" : kOther[(f - 1) % 9]);
      std::ofstream(name) << "# " << f << "\n";
    }
  };
  for (int t = 0; t < top; ++t) {
    std::string dir = root + "/t" + std::to_string(t);
    fill(dir);
    for (int s = 0; s < sub; ++s) fill(dir + "/s" + std::to_string(s));
  }
}

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double time_find(const std::string& root) {
  const char* argv[] = {"find", root.c_str(), "-name", "*.md", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char**>(argv), environ) != 0) die("cannot run find");
  int status = 0;
  waitpid(pid, &status, 0);
  auto t1 = Clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("find failed");
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// The configuration the page sends for a full rescan of an ordinary folder.
fs::ScanTreeConfig page_config(bool fingerprint) {
  fs::ScanTreeConfig c;
  c.ignored_dirs = {".git", "node_modules", ".next", ".nuxt", "dist", "build", "coverage", ".svelte-kit",
                    ".venv", "venv", "__pycache__", ".pytest_cache", ".mypy_cache", ".ruff_cache", ".idea",
                    ".vscode", ".DS_Store", "target", ".cargo", ".gradle"};
  c.ignored_dir_paths = {".claude/worktrees"};
  c.tracked_extensions = {".md", ".yaml", ".yml", ".json", ".html", ".htm"};
  c.excluded_suffixes = {"-lock.json", ".tsbuildinfo"};
  c.dotted_excluded_extensions = {".json"};
  c.excluded_paths = {"archive/**"};
  c.dir_budget = 50000;
  c.scan_id = "bench";
  c.fingerprint = fingerprint;
  c.check_gitignore = fingerprint;
  if (fingerprint) c.recent_images = fs::RecentImageScan{{".png", ".jpg", ".jpeg", ".svg", ".gif"}, 0};
  return c;
}

struct ScanRun {
  double ms = 0;
  size_t files = 0;
  uint32_t dirs = 0;
};

ScanRun time_scan(Env& env, const std::string& root, const fs::ScanTreeConfig& config) {
  auto t0 = Clock::now();
  auto r = fs::fs_scan_tree_sync(env, root, config, nullptr);
  if (!r.ok()) die("scan failed: " + r.error().detail());
  // What the command sends is part of the cost the page waits for.
  std::string text = fs::scan_tree_result_json(r.value()).dump();
  auto t1 = Clock::now();
  if (text.empty()) die("empty answer");
  return {std::chrono::duration<double, std::milli>(t1 - t0).count(), r->files.size(), r->dirs_visited};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  bool keep = false;
  std::string base;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) base = argv[++i];
    else if (!std::strcmp(argv[i], "--keep")) keep = true;
    else die(std::string("unknown argument ") + argv[i]);
  }
  if (base.empty()) {
    char tmpl[] = "/tmp/pellimar-scan-bench-XXXXXX";
    if (!mkdtemp(tmpl)) die("mkdtemp failed");
    base = tmpl;
  }

  struct Tree {
    const char* label;
    std::string root;
    int top, sub;
  };
  std::vector<Tree> trees = {{"10,000 files / 1,000 folders", base + "/small", 10, 99},
                             {"100,000 files / 10,000 folders", base + "/large", 100, 99}};
  for (const auto& t : trees)
    if (!std::filesystem::exists(t.root)) generate(t.root, t.top, t.sub, 10);

  shell::PosixEnv env(shell::PosixEnvHooks{[](Task) {}, nullptr}, 1, 1);
  std::printf("scan_tree bench: %d runs each, alternating after a warm run, medians\n", runs);
  std::printf("%-32s %12s %12s %12s %10s %12s\n", "tree", "find (ms)", "scan (ms)", "scan+fp (ms)",
              "scan/find", "us/file");
  std::vector<double> per_file_us;
  for (size_t k = 0; k < trees.size(); ++k) {
    const auto& t = trees[k];
    const auto plain = page_config(false), printed = page_config(true);
    time_find(t.root);
    ScanRun warm = time_scan(env, t.root, plain);
    std::vector<double> find_ms, scan_ms, fp_ms;
    for (int i = 0; i < runs; ++i) {
      find_ms.push_back(time_find(t.root));
      scan_ms.push_back(time_scan(env, t.root, plain).ms);
      fp_ms.push_back(time_scan(env, t.root, printed).ms);
    }
    const double f = median_ms(find_ms), s = median_ms(scan_ms), p = median_ms(fp_ms);
    const double files = static_cast<double>(t.top) * (t.sub + 1) * 10;
    const double per_file = s * 1000.0 / files;
    per_file_us.push_back(per_file);
    std::printf("%-32s %12.1f %12.1f %12.1f %9.2fx %12.3f\n", t.label, f, s, p, s / f, per_file);
    std::printf("%-32s %d documents listed, %u folders opened\n", "", static_cast<int>(warm.files), warm.dirs);
  }
  std::printf("linearity: the scan's time per file at 100,000 files is %.2fx that at 10,000 (1.00 = linear)\n",
              per_file_us[1] / per_file_us[0]);
  env.shutdown();
  if (!keep) std::filesystem::remove_all(base);
  else std::printf("trees kept in %s\n", base.c_str());
  return 0;
}
