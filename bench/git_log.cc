// The driver of bench/git_log: builds a repository of 20,000 commits over
// 2,000 notes with git fast-import, in which one note changes in only 12 of
// them (one a rename, one a rename without an edit), and a 1 MB note; then
// times the history and commit-diff workers next to the bare git command that
// produces the same output, alternating which runs first.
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
#include "shell/git_posix.h"

namespace {

using namespace app_lib;
using namespace app_lib::git;
using Clock = std::chrono::steady_clock;

// Exits without unwinding the stack, so the removal at the end of main does not run and the
// temporary folder stays on disk after a failure.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "git_log bench: %s\n", what.c_str());
  std::exit(1);
}

// Git reads neither the system nor the user's configuration under these variables, and commits
// need no configured identity. The bare commands and the workers' context are both built from this
// list, so the two sides run under the same settings.
std::vector<std::pair<std::string, std::string>> isolation(const std::string& home) {
  return {{"HOME", home},
          {"GIT_CONFIG_NOSYSTEM", "1"},
          {"GIT_CONFIG_GLOBAL", "/dev/null"},
          {"GIT_AUTHOR_NAME", "Bench"},
          {"GIT_AUTHOR_EMAIL", "bench@example.com"},
          {"GIT_COMMITTER_NAME", "Bench"},
          {"GIT_COMMITTER_EMAIL", "bench@example.com"}};
}

// Keeps a reference to the runner rather than a copy, so the system object that owns the runner
// must outlive it.
struct Git {
  ProcessRunner& processes;
  std::string program;
  std::vector<std::pair<std::string, std::string>> env;

  // Returns only when git started, exited by itself and gave code 0; anything else ends the bench.
  // Callers can therefore use the output without checking it.
  ProcessOutcome run(const std::string& cwd, std::vector<std::string> args, const std::string& stdin_file = "") {
    ProcessRequest r;
    if (stdin_file.empty()) {
      r.program = program;
      r.args = {"-C", cwd};
      r.args.insert(r.args.end(), args.begin(), args.end());
    } else {
      // The runner's standard input is the null device; a shell feeds the stream.
      std::string line = "cd '" + cwd + "' && '" + program + "'";
      // Each part is wrapped in single quotes with no escaping, so the folder, the program path,
      // the arguments and the stream's path must not contain a single quote.
      for (const auto& a : args) line += " '" + a + "'";
      line += " < '" + stdin_file + "'";
      r.program = "/bin/sh";
      r.args = {"-c", line};
    }
    r.set_env = env;
    // The C locale keeps git's messages untranslated, whatever language the machine is set to.
    r.set_env.emplace_back("LC_ALL", "C");
    r.output_limit = kMaxGitOutputBytes;
    auto ran = processes.run(r);
    // A process that ran is reported with its standard error; one that could not be started has no
    // such text, so the runner's own error detail is used.
    if (!ran || !ran->exited || ran->code != 0) die("git " + (args.empty() ? "" : args[0]) + " failed: " + (ran ? ran->err : ran.error().detail()));
    return std::move(ran.value());
  }
};

constexpr int kCommits = 20'000;
constexpr int kNotes = 2'000;
// The commits (1-based) that change the watched note; 8,000 renames it to
// watched-renamed.md with an edit, 15,000 renames it back without one.
constexpr int kWatched[] = {1, 1500, 3000, 4500, 6000, 8000, 9500, 11000, 12500, 15000, 17000, 18500};

// Spreads the notes over 20 folders: k = 41 gives notes/f1/n41.md.
std::string note_path(int k) { return "notes/f" + std::to_string(k % 20) + "/n" + std::to_string(k) + ".md"; }

// A fast-import stream: every commit edits one of 2,000 notes; a few also
// change the watched note; then one commit that adds a 1 MB big.md and one
// that edits it.
void write_history(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  // fast-import reads exactly as many bytes as the count announces, so the size must be that of
  // the unaltered text: "Edit 1" goes out as "data 6". The newline after the text is not part of
  // it.
  auto data = [&](const std::string& s) { out << "data " << s.size() << "\n" << s << "\n"; };
  // The watched note's full text and current name carry over from commit to commit, since the
  // stream gives whole files and not differences.
  std::string watched, watched_name = "watched.md";
  for (int i = 1; i <= kCommits; ++i) {
    // No parent is named: within one stream, fast-import puts a new commit on the tip of the
    // branch it names, so the history is a single line.
    out << "commit refs/heads/main\n";
    // Commits are one minute apart. The last of them falls at 1,701,200,000, still before the big
    // note's commits at 1,800,000,000, so date order and history order agree.
    out << "committer Bench <bench@example.com> " << (1700000000 + i * 60) << " +0200\n";
    data("Edit " + std::to_string(i));
    // Each note comes round again every 2,000 commits, ten times in all; commits 2,000 and 4,000
    // both edit note 0.
    const int k = i % kNotes;
    out << "M 100644 inline " << note_path(k) << "\n";
    data("# Note " + std::to_string(k) + "\n\nRevision " + std::to_string(i) + " of this note.\n");
    if (std::find(std::begin(kWatched), std::end(kWatched), i) == std::end(kWatched)) continue;
    std::string new_name = i == 8000 ? "watched-renamed.md" : i == 15000 ? "watched.md" : watched_name;
    // Deleting the old path in the commit that adds the new one is what lets git pair them as a
    // rename. At 8,000 five of the six lines are unchanged, enough to count as similar.
    if (new_name != watched_name) out << "D " << watched_name << "\n";
    // Commit 15,000 adds no line, so the file under its restored name has the same bytes as
    // before.
    if (i != 15000) watched += "Line written in commit " + std::to_string(i) + ".\n";
    watched_name = new_name;
    out << "M 100644 inline " << watched_name << "\n";
    data(watched);
  }
  std::string big;
  for (int i = 0; big.size() < 1'000'000; ++i) big += "Paragraph " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog.\n";
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      // Five bytes replace five, so the length stays the same and the later offsets still point
      // where they did.
      for (size_t at : {size_t{1000}, size_t{400000}, size_t{800000}}) big.replace(at, 5, "EDIT!");
    }
    out << "commit refs/heads/main\n";
    out << "committer Bench <bench@example.com> " << (1800000000 + round) << " +0200\n";
    data(round == 0 ? "Big note" : "Edit the big note");
    out << "M 100644 inline big.md\n";
    data(big);
  }
}

// Takes its own copy to sort. An even count gives the upper of the two middle values, so four
// samples answer the third smallest; no samples answer 0.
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
  // Resolving symbolic links needs an existing path, so this follows mkdtemp, which has filled in
  // the name in place.
  dir = std::filesystem::canonical(dir).string();
  std::string repo = dir + "/repo", home = dir + "/home";
  std::filesystem::create_directories(repo);
  std::filesystem::create_directories(home);

  const char* path_env = std::getenv("PATH");
  app_lib::shell::PosixGitSystem git_system(path_env ? path_env : "/usr/bin:/bin");
  auto located = git_system.program.locate(git_system.files);
  if (!located) die("no git on PATH");
  Git git{git_system.processes, located.value(), isolation(home)};

  git.run(repo, {"init", "-q", "-b", "main"});
  write_history(dir + "/history.fi");
  git.run(repo, {"fast-import", "--quiet"}, dir + "/history.fi");
  // fast-import writes objects and the branch but no files; this fills the index and the working
  // tree.
  git.run(repo, {"checkout", "-q", "main"});
  git.run(repo, {"gc", "-q"});
  // The tip is the second big.md commit, the one with the three small edits, and serves as the 1
  // MB case below.
  std::string head = git.run(repo, {"rev-parse", "HEAD"}).out;
  head = head.substr(0, head.find('\n'));

  GitContext ctx{git_system.processes, git_system.files, git_system.program, isolation(home)};
  const std::vector<std::string> roots{repo};
  auto first_line = [](const std::string& out) { return out.substr(0, out.find('\n')); };
  std::vector<std::string> changes;  // of the watched note, newest first
  {
    std::string out = git.run(repo, {"log", "--follow", "--format=%H", "--", "watched.md"}).out;
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
      changes.push_back(out.substr(at, nl - at));
  }
  // A different count would mean that git did not follow both renames, and the fixed positions
  // picked below would name other commits.
  if (changes.size() != std::size(kWatched)) die("the watched note has " + std::to_string(changes.size()) + " changes");
  // Newest first: [0] commit 18,500, [2] 15,000 (renamed back, unedited).
  const std::string edit = changes[0], unedited_rename = changes[2];
  // The largest context value makes git print the whole file around a change, not just a few
  // lines, and the empty format drops the commit header.
  auto show = [&](const std::string& sha, const std::string& path) {
    return git.run(repo, {"show", "--format=", "--full-index", "--unified=2147483647", sha, "--", path}).out.size();
  };

  // The timing loop ignores the sizes returned. The checks inside the worker closures matter more:
  // they end the bench rather than let a wrong answer be timed.
  struct Pair {
    const char* name;
    const char* bare_name;
    std::function<size_t()> ours;
    std::function<size_t()> bare;
  } pairs[] = {
      {"git_file_log, 12 of 20,000", "git log --follow",
       [&] {
         auto log = log_sync(ctx, repo, "watched.md", roots);
         if (!log || log->size() != std::size(kWatched)) die("git_file_log did not list the 12 changes");
         return log->size();
       },
       [&] {
         return git.run(repo, {"log", "--follow", "-z", std::string(kLogFormat), "--", "watched.md"}).out.size();
       }},
      {"git_commit_diff, an edit", "git show",
       [&] {
         auto diff = commit_diff_sync(ctx, repo, "watched.md", edit, roots);
         if (!diff || diff->diff.find("\n@@ ") == std::string::npos) die("git_commit_diff gave no hunk");
         return diff->diff.size();
       },
       [&] { return show(edit, "watched.md"); }},
      {"git_commit_diff, a bare rename", "git show",
       [&] {
         auto diff = commit_diff_sync(ctx, repo, "watched.md", unedited_rename, roots);
         if (!diff || !diff->same_bytes_as_previous) die("git_commit_diff missed the unchanged rename");
         return diff->diff.size();
       },
       [&] { return show(unedited_rename, "watched.md"); }},
      {"git_commit_diff, 1 MB note", "git show",
       [&] {
         auto diff = commit_diff_sync(ctx, repo, "big.md", head, roots);
         // With the whole file as context, the diff cannot be shorter than the note, which has at
         // least 1,000,000 bytes.
         if (!diff || diff->diff.size() < 1'000'000) die("git_commit_diff did not answer the whole file");
         return diff->diff.size();
       },
       [&] { return show(head, "big.md"); }},
  };

  std::string version = git.run(repo, {"--version"}).out;
  std::printf("git_log bench: %d commits, %d runs each, alternating, medians (%s)\n", kCommits, runs,
              first_line(version).c_str());
  for (auto& p : pairs) {
    p.ours();  // warm the caches (and the empty blob id) once
    p.bare();
    std::vector<double> ours, bare;
    for (int i = 0; i < runs; ++i) {
      for (int k = 0; k < 2; ++k) {
        // Round 0 runs the worker first and then bare git, round 1 the reverse, so neither side
        // always profits from what the other has just loaded.
        const bool our_turn = (i + k) % 2 == 0;
        auto t0 = Clock::now();
        if (our_turn) p.ours();
        else p.bare();
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        (our_turn ? ours : bare).push_back(ms);
      }
    }
    double o = median_ms(ours), b = median_ms(bare);
    std::printf("  %-32s %8.2f ms   bare %-17s %8.2f ms   ratio %.2f (aim <= 2)\n", p.name, o, p.bare_name, b,
                b > 0 ? o / b : 0);
  }
  // What finding the previous change with a history walk costs, for
  // comparison: the diff no longer does it for an ordinary edit.
  std::vector<double> walk;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    // Two entries are enough: the edit itself, commit 18,500, and the change before it, commit
    // 17,000.
    git.run(repo, {"log", "--follow", "-z", "--raw", "--no-abbrev", "--format=%H", "-n", "2", edit, "--", "watched.md"});
    walk.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::printf("  (for reference: git log --follow -n 2 from the edit, %0.2f ms)\n", median_ms(walk));
  if (keep) std::printf("kept %s\n", dir.c_str());
  else std::filesystem::remove_all(dir);
  return 0;
}
