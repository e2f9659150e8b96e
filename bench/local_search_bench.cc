// Times the content scan over a vault of 40,000 notes (made by make-vault,
// about 200 MB) beside ripgrep listing the matching files (`rg -l`, started
// directly, its output read through a pipe) in the same run, rounds
// alternating which goes first. The scan's figure includes building the
// answer's JSON text, as the command sends it. A word in most notes, a word
// in none (every file read, nothing to answer) and a two-word needle (the
// multi-term path; ripgrep looks for either word).
//
//   ninja -C BUILD local_search_bench && BUILD/local_search_bench [--dir VAULT] [--rounds N]
//
// Needs ripgrep (`apt-get install ripgrep`); the product does not.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "local_search/commands.h"
#include "local_search/registry.h"
#include "local_search/scan.h"
#include "local_search/text.h"
#include "shell/posix_env.h"

namespace ls = app_lib::local_search;

extern char** environ;

namespace {

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "local_search_bench: %s\n", why.c_str());
  std::exit(1);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename F>
double time_ms(F f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Runs a program with its standard output on a pipe; answers the number of
// lines it wrote, or -1 when it could not run.
long lines_of(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) die("pipe failed");
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return -1;
  }
  long lines = 0;
  char buf[65536];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) lines += std::count(buf, buf + n, '\n');
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  std::string vault = (std::filesystem::temp_directory_path() / "pellimar-scan-bench-vault").string();
  int rounds = 7;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else if (a == "--dir" && i + 1 < argc) vault = argv[++i];
    else die("unknown argument " + a);
  }
  if (lines_of({"rg", "--version"}) < 0) die("ripgrep is not installed (apt-get install ripgrep)");
  if (!std::filesystem::exists(vault)) {
    std::printf("making a vault of 40,000 notes in %s\n", vault.c_str());
    if (lines_of({"/work/shared/tools/make-vault", vault}) < 0) die("make-vault failed");
  }
  app_lib::shell::PosixEnv env({[](app_lib::Task task) { task(); },
                                [](const std::string&) -> app_lib::Result<void> {
                                  return app_lib::Error::unavailable("no Trash in the bench");
                                }});
  std::vector<ls::Registration> entries;
  uint64_t bytes = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(vault)) {
    if (!e.is_regular_file() || e.path().extension() != ".md") continue;
    bytes += e.file_size();
    entries.push_back({"id-" + std::to_string(entries.size()), e.path().string(), std::nullopt, std::nullopt, true});
  }
  ls::Registry registry;
  if (!ls::local_search_register_sync(env, registry, 0, entries).ok()) die("register failed");
  std::printf("%zu notes, %.1f MB, %u hardware threads, %d alternating rounds, medians\n", entries.size(), bytes / 1e6,
              std::thread::hardware_concurrency(), rounds);

  uint64_t generation = 0;
  // The command's work: the scan and the answer's JSON text.
  auto scan = [&](const std::string& needle, size_t* hits) {
    ++generation;
    const uint64_t epoch = ls::begin_scan(registry, generation);
    auto found =
        ls::local_search_scan_sync(env, registry, generation, epoch, ls::to_utf16(needle), needle.size());
    std::string text = ls::search_hits_text(found);
    *hits = found.size();
    if (text.empty()) die("no answer");
  };
  // `jobs` 0: ripgrep's own choice of threads (every core); the scan uses at
  // most eight, so the same count is shown as well.
  auto rg = [&](const std::vector<std::string>& words, long* files, unsigned jobs = 0) {
    std::vector<std::string> args{"rg", "-l", "-i", "-F", "--no-ignore", "-g", "*.md"};
    if (jobs) args.push_back("-j" + std::to_string(jobs));
    for (const auto& w : words) args.insert(args.end(), {"-e", w});
    args.push_back(vault);
    *files = lines_of(args);
  };

  struct Case {
    const char* label;
    std::string needle;
    std::vector<std::string> rg_words;
  } cases[] = {
      {"common word", "meeting", {"meeting"}},
      {"word in none", "zanzibarite", {"zanzibarite"}},
      {"two words", "client garden", {"client", "garden"}},
  };
  const unsigned scan_threads = std::min(std::max(1u, std::thread::hardware_concurrency()), 8u);
  std::printf("%-14s %8s %12s %8s %12s %10s %14s\n", "needle", "hits", "scan+JSON ms", "rg files", "rg -l ms",
              "scan / rg", ("rg -l -j" + std::to_string(scan_threads) + " ms").c_str());
  for (const auto& c : cases) {
    size_t hits = 0;
    long files = 0;
    scan(c.needle, &hits);  // warm
    rg(c.rg_words, &files);
    std::vector<double> ours, theirs, same_threads;
    for (int r = 0; r < rounds; ++r) {
      if (r % 2 == 0) {
        ours.push_back(time_ms([&] { scan(c.needle, &hits); }));
        theirs.push_back(time_ms([&] { rg(c.rg_words, &files); }));
      } else {
        theirs.push_back(time_ms([&] { rg(c.rg_words, &files); }));
        ours.push_back(time_ms([&] { scan(c.needle, &hits); }));
      }
      long ignored = 0;
      same_threads.push_back(time_ms([&] { rg(c.rg_words, &ignored, scan_threads); }));
    }
    const double o = median(ours), t = median(theirs);
    std::printf("%-14s %8zu %12.1f %8ld %12.1f %9.2fx %14.1f\n", c.label, hits, o, files, t, o / t,
                median(same_threads));
  }
  return 0;
}
