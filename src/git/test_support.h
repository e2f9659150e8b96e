#pragma once

// Test support for the git module (included by *_test.cc only): a temporary
// folder with an isolated HOME and git configuration, real git runs to build
// repositories, and a context for the workers that sees the same isolation.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/result.h"
#include "git/runner.h"
#include "git/system.h"
#include "shell/git_posix.h"

namespace app_lib {

// Failure messages show the wire code and the message.
inline void PrintTo(ErrorCode code, std::ostream* os) { *os << error_code_wire(code); }
inline void PrintTo(const Error& e, std::ostream* os) { *os << error_code_wire(e.code()) << ": " << e.detail(); }

}  // namespace app_lib

namespace app_lib::git::testing {

inline std::string path_env() {
  const char* p = std::getenv("PATH");
  return p ? p : "/usr/bin:/bin";
}

class GitSandbox {
 public:
  GitSandbox() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pellimar-git-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    // Canonical, so answers that are canonical paths compare equal.
    dir = std::filesystem::canonical(pattern).string();
    std::filesystem::create_directories(dir + "/home");
    env = {{"HOME", dir + "/home"},
           {"XDG_CONFIG_HOME", dir + "/home/.config"},
           {"GIT_CONFIG_NOSYSTEM", "1"},
           {"GIT_CONFIG_GLOBAL", "/dev/null"},
           {"GIT_AUTHOR_NAME", "Ann Author"},
           {"GIT_AUTHOR_EMAIL", "ann@example.com"},
           {"GIT_COMMITTER_NAME", "Ann Author"},
           {"GIT_COMMITTER_EMAIL", "ann@example.com"}};
  }
  ~GitSandbox() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  GitSandbox(const GitSandbox&) = delete;
  GitSandbox& operator=(const GitSandbox&) = delete;

  // A context for the workers with this sandbox's isolation.
  GitContext context() { return GitContext{processes, files, *program, env}; }
  // Looks for git on `search_path` instead of the test's PATH.
  void use_search_path(const std::string& search_path) { program = std::make_unique<GitProgram>(search_path); }

  // Runs the real git in `cwd` for test set-up; fails the test on a non-zero
  // exit. `extra` adds variables (commit dates, say).
  std::string git(const std::string& cwd, std::vector<std::string> args,
                  std::vector<std::pair<std::string, std::string>> extra = {}) {
    auto outcome = raw_git(cwd, std::move(args), std::move(extra));
    EXPECT_TRUE(outcome.exited && outcome.code == 0) << outcome.err;
    return outcome.out;
  }
  ProcessOutcome raw_git(const std::string& cwd, std::vector<std::string> args,
                         std::vector<std::pair<std::string, std::string>> extra = {}) {
    ProcessRequest request;
    auto located = real_git_.locate(files);
    if (!located) throw std::runtime_error("git is not installed");
    request.program = located.value();
    request.args = {"-C", cwd};
    request.args.insert(request.args.end(), args.begin(), args.end());
    request.unset_env = {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"};
    request.set_env = env;
    request.set_env.insert(request.set_env.end(), extra.begin(), extra.end());
    request.set_env.emplace_back("LC_ALL", "C");
    request.deadline = std::chrono::seconds(60);
    auto ran = processes.run(request);
    if (!ran) throw std::runtime_error("git did not start: " + ran.error().detail());
    return std::move(ran.value());
  }

  // A new repository `name` below the sandbox with a `main` branch.
  std::string init(const std::string& name) {
    std::string repo = dir + "/" + name;
    std::filesystem::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    return repo;
  }
  void commit_all(const std::string& repo, const std::string& message,
                  std::vector<std::pair<std::string, std::string>> extra = {}) {
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "--allow-empty-message", "-m", message}, std::move(extra));
  }
  std::string head(const std::string& repo) {
    std::string out = git(repo, {"rev-parse", "HEAD"});
    return out.substr(0, out.find('\n'));
  }

  static void write(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static bool exists(const std::string& path) { return std::filesystem::exists(path); }
  // An executable shell script.
  static void script(const std::string& path, const std::string& body) {
    write(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
  }

  std::string dir;
  shell::PosixProcessRunner processes;
  shell::PosixGitFiles files;
  std::vector<std::pair<std::string, std::string>> env;
  std::unique_ptr<GitProgram> program = std::make_unique<GitProgram>(path_env());

 private:
  GitProgram real_git_{path_env()};
};

}  // namespace app_lib::git::testing
