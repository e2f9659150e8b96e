#pragma once

// The host's one way to run a child process: an absolute program, a
// sanitised environment, its own process group, a deadline, capped output and
// bounded draining. Production: shell::PosixProcessRunner
// (src/shell/spawn_posix.cc); tests script their own runner.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace app_lib {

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

}  // namespace app_lib
