/*
 * Runs one child process to its end and collects its output. The calling thread spawns the child
 * as leader of its own process group, then loops over exit, output cap and deadline, while two
 * threads empty the pipes into a shared state guarded by a mutex. One eventfd carries the cap
 * signal from a drain to the caller; another carries the order to quit the other way. However the
 * loop ends, the caller signals and joins the drains before it moves out the collected text, which
 * it does only for a finished run.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "shell/spawn_posix.h"

extern char** environ;

namespace app_lib::shell {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kExitPoll{30};

// State shared by the caller and its two drain threads. The threads keep
// reading after `stop` so that a child never blocks on a full pipe while it is
// being stopped; `cancel_fd` ends them when the caller stops waiting.
struct Drain {
  // Makes the drains throw away what they read; it does not end them.
  std::atomic<bool> stop{false};
  // Guards out, err, running and over_limit.
  std::mutex mu;
  std::condition_variable done;
  std::string out, err;
  int running = 0;
  bool over_limit = false;
  int cancel_fd = -1;
  int wake_fd = -1;  // tells the waiting caller that standard output passed the cap

  ~Drain() {
    if (cancel_fd >= 0) ::close(cancel_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }
};

// Nothing here reads the counter back, so a signalled eventfd stays readable: one write to
// cancel_fd ends both drains, whether or not they are already polling.
void signal_fd(int fd) {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

// Owns `fd` and closes it at the end. Finishes on end of file, a read error or cancel_fd; a
// `limit` of 0 means no cap.
void drain_pipe(std::shared_ptr<Drain> d, int fd, bool is_out, bool keep, size_t limit) {
  char buf[8192];
  pollfd fds[2] = {{fd, POLLIN, 0}, {d->cancel_fd, POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (!fds[0].revents) continue;
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    // Dropped only after the read, which is what keeps the pipe empty for the child.
    if (d->stop.load(std::memory_order_relaxed) || !keep) continue;
    std::lock_guard lock(d->mu);
    std::string& dst = is_out ? d->out : d->err;
    size_t chunk = static_cast<size_t>(r);
    if (is_out && d->over_limit) continue;
    // Reaching the cap exactly is allowed: with a limit of 1048576 and 1040384 bytes held, a chunk
    // of 8192 is stored and the next byte is over. The stored size never exceeds the limit, so the
    // subtraction below cannot wrap.
    if (limit && dst.size() + chunk > limit) {
      if (is_out) {
        d->over_limit = true;
        signal_fd(d->wake_fd);
      } else {
        dst.append(buf, limit - dst.size());  // the start of standard error is what matters
      }
      continue;
    }
    dst.append(buf, chunk);
  }
  ::close(fd);
  std::lock_guard lock(d->mu);
  --d->running;
  d->done.notify_all();
}

// Inherited entries that the request neither sets nor unsets come first, then the set ones, so a
// name both set and unset ends up set. Setting FOO to first and then to last yields the single
// entry FOO=last.
std::vector<std::string> child_environment(const ProcessRequest& req) {
  // The last value of each name, in the order names first appear.
  std::vector<std::pair<std::string, std::string>> set;
  for (const auto& [k, v] : req.set_env) {
    auto it = std::find_if(set.begin(), set.end(), [&](const auto& p) { return p.first == k; });
    if (it == set.end()) set.emplace_back(k, v);
    else it->second = v;
  }
  auto listed = [&](std::string_view name) {
    return std::any_of(set.begin(), set.end(), [&](const auto& p) { return p.first == name; }) ||
           std::find(req.unset_env.begin(), req.unset_env.end(), name) != req.unset_env.end();
  };
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    if (!listed(entry.substr(0, entry.find('=')))) out.emplace_back(entry);
  }
  for (const auto& [k, v] : set) out.push_back(k + "=" + v);
  return out;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Waits up to `ms` (-1: no limit) for the child's exit (through the pidfd) or
// for `wake_fd`; without a pidfd, at most one exit-poll interval.
void wait_a_little(int pidfd, int wake_fd, int ms) {
  // Neither a timeout nor an interrupted poll is reported: callers loop and check for themselves.
  // poll skips a negative descriptor, so `wake_fd` may be -1.
  if (pidfd < 0) ms = ms < 0 ? static_cast<int>(kExitPoll.count()) : std::min<int>(ms, kExitPoll.count());
  pollfd fds[2] = {{pidfd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  if (pidfd < 0) ::poll(&fds[1], 1, ms);
  else ::poll(fds, 2, ms);
}

// Rounds up, so 0.4 ms left gives 1 and not a zero timeout that would make the caller spin until
// the deadline.
int remaining_ms(Clock::time_point until) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::max<int64_t>(0, left));
}

void reap_blocking(pid_t pid, int* status) {
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<ProcessOutcome> PosixProcessRunner::run(const ProcessRequest& req) {
  std::vector<std::string> env_strings = child_environment(req);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The text after the last slash: /bin/sh gives sh. Without a slash, npos + 1 is 0 and the whole
  // name is kept.
  std::string arg0 = req.program.substr(req.program.rfind('/') + 1);
  std::vector<char*> argv{arg0.data()};
  std::vector<std::string> args = req.args;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  // These descriptors are close-on-exec but their dup2 copies are not, so of them the child keeps
  // only 0, 1 and 2.
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devnull < 0) return Error::from_errno(errno);
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    for (int fd : {devnull, out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      if (fd >= 0) ::close(fd);
    return Error::from_errno(e);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, devnull, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so these go back to their default action.
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Group 0 makes the child's pid the group id as well, which is why killpg(pid) reaches the
  // descendants that stay in the group.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, req.program.c_str(), &actions, &attr, argv.data(), envp.data());
  // The parent also gives up its write ends below: while it held one open, a drain would never see
  // end of file.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(devnull);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return Error::from_errno(rc);
  }

  auto drain = std::make_shared<Drain>();
  drain->cancel_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  drain->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  drain->running = 2;
  std::thread out_thread, err_thread;
  int status = 0;
  try {
    if (drain->cancel_fd < 0 || drain->wake_fd < 0) throw std::system_error(errno, std::generic_category());
    out_thread = std::thread(drain_pipe, drain, out_pipe[0], true, true, req.output_limit);
    // The thread owns the pipe end from here on; -1 keeps the catch block from closing it a second
    // time.
    out_pipe[0] = -1;
    err_thread = std::thread(drain_pipe, drain, err_pipe[0], false, req.keep_stderr, req.output_limit);
    err_pipe[0] = -1;
  } catch (...) {
    // No drain, no run: end the child and its group before reporting.
    ::killpg(pid, SIGKILL);
    reap_blocking(pid, &status);
    if (drain->cancel_fd >= 0) signal_fd(drain->cancel_fd);
    if (out_thread.joinable()) out_thread.join();
    for (int fd : {out_pipe[0], err_pipe[0]})
      if (fd >= 0) ::close(fd);
    throw;
  }

  int pidfd = open_pidfd(pid);
  const bool has_deadline = req.deadline.has_value();
  const Clock::time_point deadline_at = has_deadline ? Clock::now() + *req.deadline : Clock::time_point::max();
  ProcessOutcome outcome;
  bool reaped = false;
  for (;;) {
    // Exit is tested first, so a child found finished after its deadline still counts as finished.
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      reaped = true;
      break;
    }
    if (r < 0 && errno != EINTR) {
      outcome.status = ProcessOutcome::Status::kLostTrack;
      outcome.os_error = Error::from_errno(errno).detail();
      break;
    }
    {
      std::lock_guard lock(drain->mu);
      if (drain->over_limit) {
        outcome.status = ProcessOutcome::Status::kOverLimit;
        break;
      }
    }
    if (has_deadline && Clock::now() >= deadline_at) {
      outcome.status = ProcessOutcome::Status::kTimedOut;
      break;
    }
    wait_a_little(pidfd, drain->wake_fd, has_deadline ? remaining_ms(deadline_at) : -1);
  }

  if (outcome.status != ProcessOutcome::Status::kFinished) drain->stop.store(true, std::memory_order_relaxed);
  switch (outcome.status) {
    case ProcessOutcome::Status::kFinished: {
      // A grandchild that inherited a pipe may keep it open; it cannot hold
      // the answer longer than the drain wait.
      std::unique_lock lock(drain->mu);
      // The wait gives up the lock, which the drains need to store their last chunks. Running out
      // of time is no error: what has arrived so far is the answer. The cap is tested again
      // because the child may exit before its last output is counted.
      drain->done.wait_for(lock, req.drain_wait, [&] { return drain->running == 0; });
      if (drain->over_limit) outcome.status = ProcessOutcome::Status::kOverLimit;
      break;
    }
    case ProcessOutcome::Status::kTimedOut:
      if (req.term_grace) {
        ::killpg(pid, SIGTERM);
        const auto grace_end = Clock::now() + *req.term_grace;
        while (!reaped && Clock::now() < grace_end) {
          pid_t r = ::waitpid(pid, &status, WNOHANG);
          if (r == pid) reaped = true;
          else if (r < 0 && errno != EINTR) break;
          else wait_a_little(pidfd, -1, remaining_ms(grace_end));
        }
      }
      // SIGTERM may end the child yet leave others in its group, so SIGKILL follows even when the
      // child was reaped.
      [[fallthrough]];
    case ProcessOutcome::Status::kOverLimit:
    case ProcessOutcome::Status::kLostTrack:
      ::killpg(pid, SIGKILL);
      if (!reaped) {
        ::kill(pid, SIGKILL);
        reap_blocking(pid, &status);
      }
      break;
  }
  if (pidfd >= 0) ::close(pidfd);
  drain->stop.store(true, std::memory_order_relaxed);
  // A drain may still be waiting on a pipe that a descendant holds open; this wakes it so that the
  // joins return.
  signal_fd(drain->cancel_fd);
  out_thread.join();
  err_thread.join();

  if (outcome.status == ProcessOutcome::Status::kFinished) {
    std::lock_guard lock(drain->mu);
    outcome.out = std::move(drain->out);
    outcome.err = std::move(drain->err);
    outcome.wait_status = status;
    outcome.exited = WIFEXITED(status);
    outcome.code = outcome.exited ? WEXITSTATUS(status) : -1;
  }
  return outcome;
}

}  // namespace app_lib::shell

