// fs_write_text_file and fs_read_text_file through the whole command path,
// next to the bare system calls that give the same durability on the same
// disk.
//
// The command path is what a page call costs the host: the message text the
// bridge posts is parsed, the router checks the token, decodes the arguments
// and runs the worker on the blocking pool, the answer envelope is dumped to
// text and handed to the main thread, where it is parsed back. The raw
// reference is the least a durable save can do: write a sibling, fsync it,
// rename it over the target, fsync the folder; the raw read is
// open/read/close. Rounds alternate which of the two goes first so that
// neither always meets a warm or cold cache.
//
// Usage: fs_text_bench [FOLDER] [--rounds N] [--large-rounds N] [--keep]
//   FOLDER        where the temporary folder is made (default: the system
//                 temp dir); put it on the disk you care about
//   --rounds      timed rounds for 1 KB and 100 KB (default 50)
//   --large-rounds  timed rounds for 5 MB (default 10)
//   --keep        leave the temporary folder behind

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/env.h"
#include "lib/command_table.h"
#include "lib/router.h"
#include "shell/posix_env.h"
#include "testing/fake_app.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "bench-launch-token";
constexpr double kAim = 2.0;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "fs_text_bench: %s\n", what.c_str());
  std::exit(1);
}

[[noreturn]] void die_errno(const std::string& what) { die(what + ": " + std::strerror(errno)); }

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A note of exactly `size` bytes: headings, lists, emphasis, code, links,
// quotes that JSON must escape, and enough non-ASCII text that the UTF-8
// checks and the escaper see multi-byte sequences.
std::string markdown_text(size_t size) {
  static const char* const kBlocks[] = {
      "# Field notes — Pellimar\n\n",
      "Some *emphasis*, some **strong** text and a [link](https://example.com/a?b=c&d=\"e\").\n",
      "- item one: café, naïve, façade\n- item two: Grüße aus Köln\n- item three: 東京 と 大阪\n\n",
      "> A quote with a tab\there and a backslash \\ inside.\n\n",
      "```ts\nconst answer = { ok: true, value: \"42\" };\n```\n\n",
      "| col | value |\n| --- | ----- |\n| π   | 3.14  |\n| ∑   | sum   |\n\n",
      "Emoji travel as four bytes: 📝 ✅ 🚀 and so on, then plain prose follows for a while.\n\n",
  };
  std::string out;
  out.reserve(size + 256);
  for (size_t i = 0; out.size() < size; ++i) out += kBlocks[i % std::size(kBlocks)];
  // Cut on a character boundary, then pad with ASCII to the exact size.
  size_t cut = size;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  out.append(size - cut, '\n');
  return out;
}

// Tasks the host posts to the main thread, drained by the bench thread,
// which stands in for the GTK main loop.
class MainQueue {
 public:
  void post(app_lib::Task task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

  // Runs posted tasks until `done` holds.
  void run_until(const std::function<bool()>& done) {
    while (!done()) {
      app_lib::Task task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<app_lib::Task> tasks_;
};

// Answers the way the window does: a {ok, value|error} envelope dumped to
// text on the worker thread and delivered on the main thread.
class EnvelopeResponder : public app_lib::Responder {
 public:
  EnvelopeResponder(app_lib::Env& env, std::optional<std::string>& out) : env_(env), out_(out) {}
  void resolve(const json& value) override { send({{"ok", true}, {"value", value}}); }
  void reject(const json& error) override { send({{"ok", false}, {"error", error}}); }

 private:
  void send(const json& envelope) {
    std::string text = envelope.dump(-1, ' ', false, json::error_handler_t::replace);
    env_.post_to_main([&out = out_, text = std::move(text)]() mutable { out = std::move(text); });
  }
  app_lib::Env& env_;
  std::optional<std::string>& out_;
};

class Host {
 public:
  Host()
      : env_(app_lib::shell::PosixEnvHooks{
            [this](app_lib::Task task) { main_.post(std::move(task)); },
            [](const std::string&) -> app_lib::Result<void> {
              return app_lib::Error::unavailable("no Trash in the bench");
            }}),
        router_(env_, app_, kToken) {
    app_lib::register_commands(router_);
  }

  // One page call, from the message text to the decoded value. Dies on an
  // error answer: a figure for a failing save means nothing.
  json invoke(const std::string& cmd, const json& args) {
    std::string posted = json{{"token", kToken}, {"cmd", cmd}, {"args", args}}.dump();
    std::optional<std::string> answer;
    router_.handle_message(json::parse(posted), "main", std::make_shared<EnvelopeResponder>(env_, answer));
    main_.run_until([&] { return answer.has_value(); });
    json envelope = json::parse(*answer);
    if (!envelope.at("ok").get<bool>()) die(cmd + " failed: " + envelope.at("error").dump());
    return envelope.at("value");
  }

 private:
  MainQueue main_;
  app_lib::testing::FakeApp app_;
  app_lib::shell::PosixEnv env_;
  app_lib::Router router_;
};

void write_all(int fd, const std::string& data, const std::string& what) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) die_errno("write " + what);
    done += static_cast<size_t>(n);
  }
}

void raw_write(const std::string& dir, const std::string& target, const std::string& data) {
  std::string staging = target + ".staging";
  int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die_errno("open " + staging);
  write_all(fd, data, staging);
  if (::fsync(fd) != 0) die_errno("fsync " + staging);
  if (::close(fd) != 0) die_errno("close " + staging);
  if (::rename(staging.c_str(), target.c_str()) != 0) die_errno("rename " + staging);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) die_errno("open " + dir);
  if (::fsync(dfd) != 0) die_errno("fsync " + dir);
  ::close(dfd);
}

std::string raw_read(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die_errno("open " + path);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) die_errno("read " + path);
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string file_system_name(const std::string& dir) {
  struct statfs sf{};
  if (::statfs(dir.c_str(), &sf) != 0) return "unknown";
  switch (static_cast<unsigned long>(sf.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x794C7630: return "overlayfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x2FC12FC1: return "zfs";
    case 0x65735546: return "fuse";
    default: {
      char hex[32];
      std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(sf.f_type));
      return hex;
    }
  }
}

struct Row {
  std::string label;
  int rounds = 0;
  double cmd_write = 0, raw_write = 0, cmd_read = 0, raw_read = 0;
};

Row measure(Host& host, const std::string& dir, const std::string& label, size_t size, int rounds) {
  const std::string note = dir + "/note-" + label + ".md";
  const std::string raw = dir + "/raw-" + label + ".md";
  const std::string content = markdown_text(size);
  const json write_args{{"path", note}, {"content", content}};
  const json read_args{{"path", note}};

  // Both files exist before the first save, so every save takes the
  // replacing branch rather than the in-place one for a missing target; an
  // untimed command round then warms the pools.
  raw_write(dir, note, content);
  raw_write(dir, raw, content);
  host.invoke("fs_write_text_file", write_args);
  host.invoke("fs_read_text_file", read_args);

  std::vector<double> cw, rw, cr, rr;
  for (int i = 0; i < rounds; ++i) {
    auto command_write = [&] {
      auto t = Clock::now();
      json mtime = host.invoke("fs_write_text_file", write_args);
      cw.push_back(ms_since(t));
      if (!mtime.is_number()) die("fs_write_text_file answered " + mtime.dump());
    };
    auto reference_write = [&] {
      auto t = Clock::now();
      raw_write(dir, raw, content);
      rw.push_back(ms_since(t));
    };
    auto command_read = [&] {
      auto t = Clock::now();
      json read = host.invoke("fs_read_text_file", read_args);
      std::string text = read.at("content").get<std::string>();
      cr.push_back(ms_since(t));
      if (text != content) die("fs_read_text_file returned other bytes for " + label);
    };
    auto reference_read = [&] {
      auto t = Clock::now();
      std::string text = raw_read(raw);
      rr.push_back(ms_since(t));
      if (text.size() != content.size()) die("raw read returned other bytes for " + label);
    };
    if (i % 2 == 0) {
      command_write(), reference_write(), command_read(), reference_read();
    } else {
      reference_write(), command_write(), reference_read(), command_read();
    }
  }
  return {label, rounds, median(cw), median(rw), median(cr), median(rr)};
}

int positive(const char* text, const char* flag) {
  char* end = nullptr;
  long n = std::strtol(text, &end, 10);
  if (!text[0] || *end || n < 1 || n > 100000) die(std::string(flag) + " expects a positive count");
  return static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
  std::string parent;
  int rounds = 50, large_rounds = 10;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) rounds = positive(argv[++i], "--rounds");
    else if (a == "--large-rounds" && i + 1 < argc) large_rounds = positive(argv[++i], "--large-rounds");
    else if (a == "--keep") keep = true;
    else if (a == "-h" || a == "--help") {
      std::printf("usage: fs_text_bench [FOLDER] [--rounds N] [--large-rounds N] [--keep]\n");
      return 0;
    } else if (!a.empty() && a[0] != '-' && parent.empty()) parent = a;
    else die("unknown argument " + a);
  }
  if (parent.empty()) parent = std::filesystem::temp_directory_path().string();

  std::string pattern = parent + "/pellimar-fs-bench-XXXXXX";
  if (!::mkdtemp(pattern.data())) die_errno("mkdtemp in " + parent);
  const std::string dir = pattern;

  std::vector<Row> rows;
  {
    Host host;
    rows.push_back(measure(host, dir, "1KB", 1000, rounds));
    rows.push_back(measure(host, dir, "100KB", 100 * 1000, rounds));
    rows.push_back(measure(host, dir, "5MB", 5 * 1000 * 1000, large_rounds));
  }

  std::printf("fs_write_text_file / fs_read_text_file through the command path vs raw system calls\n");
  std::printf("folder %s (%s); medians in ms; aim: command write <= %.0fx raw write+fsync+rename\n\n",
              dir.c_str(), file_system_name(dir).c_str(), kAim);
  std::printf("%-6s %6s | %10s %10s %6s %-4s | %10s %10s %6s\n", "size", "rounds", "cmd write", "raw write",
              "ratio", "aim", "cmd read", "raw read", "ratio");
  bool all_met = true;
  for (const Row& r : rows) {
    double wr = r.cmd_write / r.raw_write, rd = r.cmd_read / r.raw_read;
    bool met = wr <= kAim;
    all_met = all_met && met;
    std::printf("%-6s %6d | %10.3f %10.3f %5.2fx %-4s | %10.3f %10.3f %5.2fx\n", r.label.c_str(), r.rounds,
                r.cmd_write, r.raw_write, wr, met ? "met" : "MISS", r.cmd_read, r.raw_read, rd);
  }
  std::printf("\nwrite aim %s\n", all_met ? "met for every size" : "missed");

  if (keep) std::printf("kept %s\n", dir.c_str());
  else std::filesystem::remove_all(dir);
  return 0;
}
