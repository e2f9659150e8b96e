#pragma once

// The POSIX process runner (core/process.h). No GTK; the unit tests link it.

#include "core/process.h"

namespace app_lib::shell {

// posix_spawn into a new process group with an empty signal mask (the
// runtime's pool threads block signals, and a child would inherit that), one
// drain thread per pipe, a pidfd to wake on exit (30 ms polling where there is
// none), SIGTERM/SIGKILL to the whole group on timeout, and every child reaped.
class PosixProcessRunner : public ProcessRunner {
 public:
  Result<ProcessOutcome> run(const ProcessRequest& request) override;
};

}  // namespace app_lib::shell
