// The driver of bench/git_log: builds a repository with a 1,000-commit note
// and a 1 MB note, then times the history and commit-diff workers next to the
// bare git commands that produce the same output, alternating runs.
//
// Usage: git_log_bench [--runs N] [--keep]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "git/diff.h"
#include "git/log.h"
#include "git/runner.h"
#include "git/system.h"

namespace {

using namespace app_lib::git;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "git_log bench: %s\n", what.c_str());
  std::exit(1);
}

std::vector<std::pair<std::string, std::string>> isolation(const std::string& home) {
  return {{"HOME", home},
          {"GIT_CONFIG_NOSYSTEM", "1"},
          {"GIT_CONFIG_GLOBAL", "/dev/null"},
          {"GIT_AUTHOR_NAME", "Bench"},
          {"GIT_AUTHOR_EMAIL", "bench@example.com"},
          {"GIT_COMMITTER_NAME", "Bench"},
          {"GIT_COMMITTER_EMAIL", "bench@example.com"}};
}

struct Git {
  std::string program;
  std::vector<std::pair<std::string, std::string>> env;

  ProcessOutcome run(const std::string& cwd, std::vector<std::string> args, const std::string& stdin_file = "") {
    ProcessRequest r;
    if (stdin_file.empty()) {
      r.program = program;
      r.args = {"-C", cwd};
      r.args.insert(r.args.end(), args.begin(), args.end());
    } else {
      // The runner's standard input is the null device; a shell feeds the stream.
      std::string line = "cd '" + cwd + "' && '" + program + "'";
      for (const auto& a : args) line += " '" + a + "'";
      line += " < '" + stdin_file + "'";
      r.program = "/bin/sh";
      r.args = {"-c", line};
    }
    r.set_env = env;
    r.set_env.emplace_back("LC_ALL", "C");
    r.output_limit = kMaxGitOutputBytes;
    auto ran = system_process_runner().run(r);
    if (!ran || !ran->exited || ran->code != 0) die("git " + (args.empty() ? "" : args[0]) + " failed: " + (ran ? ran->err : ran.error().detail()));
    return std::move(ran.value());
  }
};

// A fast-import stream: 1,000 commits each appending a line to note.md, then
// one commit that rewrites a few lines of a 1 MB big.md.
void write_history(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  std::string note;
  auto data = [&](const std::string& s) { out << "data " << s.size() << "\n" << s << "\n"; };
  for (int i = 1; i <= 1000; ++i) {
    note += "Line " + std::to_string(i) + " of a note that keeps growing.\n";
    out << "commit refs/heads/main\n";
    out << "committer Bench <bench@example.com> " << (1700000000 + i * 60) << " +0200\n";
    data("Edit " + std::to_string(i));
    out << "M 100644 inline note.md\n";
    data(note);
  }
  std::string big;
  for (int i = 0; big.size() < 1'000'000; ++i) big += "Paragraph " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog.\n";
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      for (size_t at : {size_t{1000}, size_t{400000}, size_t{800000}}) big.replace(at, 5, "EDIT!");
    }
    out << "commit refs/heads/main\n";
    out << "committer Bench <bench@example.com> " << (1800000000 + round) << " +0200\n";
    data(round == 0 ? "Big note" : "Edit the big note");
    out << "M 100644 inline big.md\n";
    data(big);
  }
}

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 21;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--keep")) keep = true;
    else die(std::string("unknown argument ") + argv[i]);
  }

  std::string dir = (std::filesystem::temp_directory_path() / "pellimar-git-bench-XXXXXX").string();
  if (!::mkdtemp(dir.data())) die("mkdtemp failed");
  dir = std::filesystem::canonical(dir).string();
  std::string repo = dir + "/repo", home = dir + "/home";
  std::filesystem::create_directories(repo);
  std::filesystem::create_directories(home);

  const char* path_env = std::getenv("PATH");
  GitProgram program(path_env ? path_env : "/usr/bin:/bin");
  auto located = program.locate(system_git_files());
  if (!located) die("no git on PATH");
  Git git{located.value(), isolation(home)};

  git.run(repo, {"init", "-q", "-b", "main"});
  write_history(dir + "/history.fi");
  git.run(repo, {"fast-import", "--quiet"}, dir + "/history.fi");
  git.run(repo, {"checkout", "-q", "main"});
  git.run(repo, {"gc", "-q"});
  std::string head = git.run(repo, {"rev-parse", "HEAD"}).out;
  head = head.substr(0, head.find('\n'));

  GitContext ctx{system_process_runner(), system_git_files(), program, isolation(home)};
  const std::vector<std::string> roots{repo};

  struct Pair {
    const char* name;
    const char* bare_name;
    std::function<size_t()> ours;
    std::function<size_t()> bare;
  } pairs[] = {
      {"git_file_log, 1,000 commits", "git log --follow",
       [&] {
         auto log = log_sync(ctx, repo, "note.md", roots);
         if (!log || log->size() != 1000) die("git_file_log did not list 1,000 commits");
         return log->size();
       },
       [&] { return git.run(repo, {"log", "--follow", "-z", std::string(kLogFormat), "--", "note.md"}).out.size(); }},
      {"git_commit_diff, 1 MB file", "git show",
       [&] {
         auto diff = commit_diff_sync(ctx, repo, "big.md", head, roots);
         if (!diff || diff->diff.size() < 1'000'000) die("git_commit_diff did not answer the whole file");
         return diff->diff.size();
       },
       [&] {
         return git.run(repo, {"show", "--format=", "--full-index", "--unified=2147483647", head, "--", "big.md"})
             .out.size();
       }},
  };

  std::string version = git.run(repo, {"--version"}).out;
  std::printf("git_log bench: %d runs each, alternating, medians (%s)\n", runs, version.substr(0, version.find('\n')).c_str());
  bool within = true;
  for (auto& p : pairs) {
    p.ours();  // warm the caches (and the empty blob id) once
    p.bare();
    std::vector<double> ours, bare;
    for (int i = 0; i < runs; ++i) {
      auto t0 = Clock::now();
      p.ours();
      auto t1 = Clock::now();
      p.bare();
      auto t2 = Clock::now();
      ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      bare.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    double o = median_ms(ours), b = median_ms(bare), ratio = b > 0 ? o / b : 0;
    within = within && ratio <= 1.3;
    std::printf("  %-30s %8.2f ms   bare %-17s %8.2f ms   ratio %.2f (aim <= 1.30)\n", p.name, o, p.bare_name, b,
                ratio);
  }
  if (keep) std::printf("kept %s\n", dir.c_str());
  else std::filesystem::remove_all(dir);
  return within ? 0 : 2;
}
