#include "release_log/rotating_log.h"

#include <ctime>

#include "core/log.h"
#include "core/make_dirs.h"

namespace app_lib::release_log {

namespace {

std::string rotation_stamp(int64_t wall_ns) {
  std::time_t t = static_cast<std::time_t>(wall_ns / 1'000'000'000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &tm);
  return buf;
}

}  // namespace

Result<std::string> log_directory(Env& env, const std::string& identifier) {
  std::string base;
  if (auto state = env.get_env("XDG_STATE_HOME"); state && !state->empty() && (*state)[0] == '/') {
    base = *state;
  } else if (auto home = env.get_env("HOME"); home && !home->empty()) {
    base = *home + "/.local/state";
  } else {
    return Error::unavailable("no state directory: neither XDG_STATE_HOME nor HOME is set");
  }
  return base + "/" + identifier + "/logs";
}

RotatingLog::RotatingLog(Env& env, std::string dir, uint64_t max_bytes, std::string stem)
    : env_(env), dir_(std::move(dir)), max_bytes_(max_bytes), stem_(std::move(stem)) {}

Result<void> RotatingLog::open() {
  std::lock_guard lock(mu_);
  if (auto made = make_dirs(env_, dir_); !made.ok()) return made;
  // An empty append proves the file can be created and written.
  if (auto touched = env_.append_file(current_path(), ""); !touched.ok()) return touched;
  auto st = env_.stat(current_path());
  size_ = st.ok() ? st->size : 0;
  return Ok();
}

Result<void> RotatingLog::rotate() {
  const std::string prefix = stem_ + "_";
  const std::string rotated_name = prefix + rotation_stamp(env_.now_wall_ns()) + ".log";
  if (auto moved = env_.rename(current_path(), dir_ + "/" + rotated_name); !moved.ok()) return moved;
  size_ = 0;
  // Keep exactly one rotated file: the one just made.
  if (auto entries = env_.list_dir(dir_); entries.ok()) {
    for (const auto& e : *entries) {
      const std::string& n = e.name;
      bool rotated = n.size() > prefix.size() + 4 && n.rfind(prefix, 0) == 0 &&
                     n.compare(n.size() - 4, 4, ".log") == 0;
      if (rotated && n != rotated_name) (void)env_.remove(dir_ + "/" + n);
    }
  }
  return Ok();
}

Result<void> RotatingLog::write_line(std::string_view line) {
  std::lock_guard lock(mu_);
  std::string data(line);
  data += '\n';
  if (size_ > 0 && size_ + data.size() > max_bytes_) {
    // A failed rotation keeps writing to the current file rather than losing lines.
    (void)rotate();
  }
  auto wrote = env_.append_file(current_path(), data);
  if (wrote.ok()) size_ += data.size();
  return wrote;
}

Result<void> attach(Env& env, const std::string& identifier) {
  auto dir = log_directory(env, identifier);
  if (!dir.ok()) return dir.error();
  // Lives for the rest of the process, like the log's sink that refers to it.
  auto file = std::make_shared<RotatingLog>(env, *dir);
  if (auto opened = file->open(); !opened.ok()) return opened;
  log::set_sink([file](log::Level level, std::string_view, std::string_view line) {
    // Never log from here: the sink runs under the log's own lock.
    if (static_cast<int>(level) <= static_cast<int>(log::Level::kWarn)) (void)file->write_line(line);
  });
  return Ok();
}

}  // namespace app_lib::release_log
