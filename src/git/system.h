#pragma once

// What the git workers need from the operating system beyond the generic
// Env: child processes with process groups, deadlines, output caps and
// bounded draining, and the few file calls of repository checks and scratch
// files (canonical paths, bounded reads, private directories, exclusive
// creation). The production implementations live in the platform layer
// (src/shell/git_process_posix.cc, src/shell/git_files_posix.cc); the
// program's assembly builds them once and hands them to the git commands.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/env.h"
#include "core/result.h"

namespace app_lib::git {

struct ProcessRequest {
  // Absolute path of the executable; no PATH search happens here.
  std::string program;
  // argv[1..]; argv[0] is the program's file name.
  std::vector<std::string> args;
  // The child starts from the host's environment without these names...
  std::vector<std::string> unset_env;
  // ...and then gets these, in order (a later pair replaces an earlier one).
  std::vector<std::pair<std::string, std::string>> set_env;
  // Absent: wait without limit.
  std::optional<std::chrono::milliseconds> deadline;
  // When present, a timed-out child's group gets SIGTERM and this long to
  // exit before SIGKILL.
  std::optional<std::chrono::milliseconds> term_grace;
  // When false, standard error is drained and dropped.
  bool keep_stderr = true;
  // Standard output beyond this many bytes ends the run (kOverLimit);
  // standard error beyond it is dropped. 0: no limit.
  size_t output_limit = 0;
  // After the child's exit, how long a pipe that a grandchild still holds
  // open may delay the answer.
  std::chrono::milliseconds drain_wait{2000};
};

struct ProcessOutcome {
  enum class Status {
    kFinished,   // the child ended; see `exited`, `code`, `wait_status`
    kTimedOut,   // the deadline passed; the group was killed and reaped
    kOverLimit,  // standard output passed `output_limit`; group killed and reaped
    kLostTrack,  // the child's status could not be read (`os_error`)
  };
  Status status = Status::kFinished;
  std::string os_error;
  bool exited = false;  // ended through exit(), not a signal
  int code = -1;        // exit code when `exited`
  int wait_status = -1;
  std::string out;
  std::string err;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs one child in its own process group, standard input from the null
  // device, and blocks the calling thread until it is finished or abandoned.
  // Error: the child could not be started; detail is the OS text
  // "{strerror} (os error {n})". Any thread; calls share nothing.
  virtual Result<ProcessOutcome> run(const ProcessRequest& request) = 0;
};

class GitFiles {
 public:
  virtual ~GitFiles() = default;
  // Errors carry the OS text "{strerror} (os error {n})" as detail.
  // Symbolic links resolved; the path must exist.
  virtual Result<std::string> canonicalize(const std::string& path) = 0;
  virtual Result<FileStat> stat(const std::string& path, bool follow) = 0;
  // At most `max_bytes` bytes from the start of a file.
  virtual Result<std::string> read_prefix(const std::string& path, size_t max_bytes) = 0;
  // A regular file the current user may execute.
  virtual bool is_executable_file(const std::string& path) = 0;
  // Creates `path` and missing parents with mode 0700; an existing `path`
  // must be a directory (not a link) owned by the user, and is set to 0700.
  virtual Result<void> make_private_dir(const std::string& path) = 0;
  // Creates a new file (fails if anything exists there) with mode 0600 and
  // writes `data`; a partly written file is removed before the error.
  virtual Result<void> create_new_file(const std::string& path, std::string_view data) = 0;
  virtual Result<void> remove_file(const std::string& path) = 0;
  virtual Result<std::vector<DirEntry>> list_dir(const std::string& path) = 0;
  virtual int process_id() = 0;
};

}  // namespace app_lib::git
