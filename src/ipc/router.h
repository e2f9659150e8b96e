#pragma once

// The one invoke handler of the host. Every IPC message from a page arrives
// here on the main thread; the router checks the sender, matches the command
// name exactly and hands the call to the command's handler: synchronously for
// sync and router commands, as a task on the asynchronous runtime otherwise.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/env.h"
#include "ipc/args.h"
#include "ipc/json_record.h"
#include "ipc/message_text.h"

namespace app_lib {

enum class CommandMode { kAsync, kSync, kRouter };

// Resolves or rejects the page's promise. Implementations may be called from
// any thread and must deliver on the main thread themselves.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(const nlohmann::json& value) = 0;
  virtual void reject(const nlohmann::json& error) = 0;
  // Resolves with a value already written as JSON text, for answers whose
  // key order is part of their contract (nlohmann::json sorts keys). This
  // fallback re-parses, so a responder that forwards text should override it.
  virtual void resolve_json_text(const std::string& text) { resolve(nlohmann::json::parse(text)); }
};

// A responder used at most once: later answers are dropped.
class Reply {
 public:
  explicit Reply(std::shared_ptr<Responder> responder)
      : state_(std::make_shared<State>(std::move(responder))) {}

  void resolve(const nlohmann::json& value) const;
  void resolve_json_text(const std::string& text) const;
  // Resolves with `value` (anything nlohmann::ordered_json can hold, records
  // through their to_json) as JSON text, its key order kept.
  template <typename T>
  void resolve_record(const T& value) const {
    resolve_json_text(json_text(nlohmann::ordered_json(value)));
  }
  // A value already encoded is written as it is, not copied first.
  void resolve_record(const nlohmann::ordered_json& value) const { resolve_json_text(json_text(value)); }
  void reject(const nlohmann::json& error) const;
  bool answered() const { return state_->used.load(); }

 private:
  struct State {
    explicit State(std::shared_ptr<Responder> r) : responder(std::move(r)) {}
    std::shared_ptr<Responder> responder;
    std::atomic<bool> used{false};
  };
  bool claim() const { return !state_->used.exchange(true); }
  std::shared_ptr<State> state_;
};

struct CommandCall {
  Env& env;
  AppHandle& app;
  Args args;
  std::string webview;  // label of the calling webview
  Reply reply;
};

using CommandHandler = std::function<void(CommandCall&)>;

// One command as its module declares it: the name the page calls, how it is
// run, the shapes of its arguments (checked before the handler runs) and the
// handler.
struct CommandSpec {
  std::string name;
  CommandMode mode = CommandMode::kAsync;
  std::vector<ArgSpec> args;
  CommandHandler handler;
  // Hands the handler the arguments' JSON text as well (Args::text()), for
  // records whose repeated keys must be refused; other commands do not carry
  // the copy.
  bool keeps_args_text = false;
};

// Spelled out where a command sets CommandSpec::keeps_args_text.
inline constexpr bool kKeepsArgsText = true;

// A parsed page message, after the sender check.
struct IpcMessage {
  std::string command;
  nlohmann::json args;
  std::string args_text;  // the arguments' JSON text when they came as text
};

// A message as the page's bridge posts it: the launch token, the command
// name and the arguments' JSON text, each a string. Anything else a frame
// posts arrives with `well_formed` false and is refused as an unknown sender.
struct RawMessage {
  bool well_formed = false;
  std::string token;
  std::string command;
  std::string args_text;  // "" reads as no arguments
};

class Router {
 public:
  // `launch_token` is the per-launch secret that only the main page's
  // top-frame init script knows.
  Router(Env& env, AppHandle& app, std::string launch_token);

  // Registers a command. A name registered twice, an empty name or a
  // missing handler is a programming error of the program's assembly:
  // throws std::logic_error, so it shows at start-up and in every test that
  // registers the commands.
  void add(CommandSpec spec);
  const CommandSpec* find(const std::string& name) const;
  size_t size() const { return commands_.size(); }
  std::vector<std::string> names() const;

  // Plug-in commands ("plugin:{name}|{command}") go here instead of the table.
  using PluginDispatch = std::function<void(const IpcMessage&, const std::string& webview, Reply)>;
  void set_plugin_dispatch(PluginDispatch dispatch) { plugin_dispatch_ = std::move(dispatch); }

  // Entry point of the shell, on the main thread: the message, the label of
  // the webview it came from, and the responder. The sender is checked and
  // the command looked up here; the arguments are parsed once, on the
  // asynchronous runtime for async commands (so a note's text is never
  // parsed on the main thread) and inline for the others, which must keep
  // their arrival order. Refused messages and arguments that do not parse
  // run nothing and are answered with an error.
  void handle_raw_message(RawMessage message, const std::string& webview, std::shared_ptr<Responder> responder);

  // The same for a message given as a JSON object {token, cmd, args}, args
  // being the JSON text or a value (tests and tools).
  void handle_message(const nlohmann::json& message, const std::string& webview,
                      std::shared_ptr<Responder> responder);

 private:
  void run_parsed(const CommandSpec& spec, std::shared_ptr<const nlohmann::json> args,
                  std::shared_ptr<const std::string> text, const std::string& webview, const Reply& reply);

  Env& env_;
  AppHandle& app_;
  std::string launch_token_;
  std::map<std::string, CommandSpec, std::less<>> commands_;
  PluginDispatch plugin_dispatch_;
};

// The error value of a command whose error is a plain message.
inline nlohmann::json message_error(const Error& e) { return e.detail(); }
// The error value of a command whose error is a record the page branches on:
// {"error_type": the code's wire string, "message": the detail}.
nlohmann::json error_record(const Error& e);

// Which workers run a blocking task: the shared blocking pool, or the file
// workers, which git and search work never occupies (Env::schedule_file_work).
enum class Lane { kBlocking, kFiles };

// The answer of a command whose worker threw: given the command's name and
// the exception's text. The default is the plain "{command} failed: {what}".
using ThrowAnswer = std::function<nlohmann::json(const std::string& command, const std::string& what)>;
nlohmann::json failed_message(const std::string& command, const std::string& what);

// Runs `work` on the blocking pool (or the file workers); it answers through
// the reply it is given. A thrown exception rejects with `on_throw`. The task
// holds copies of the call's arguments and reply, so the call may end first.
void run_on_pool(CommandCall& call, std::function<void(Env&, const Args&, const Reply&)> work,
                 ThrowAnswer on_throw = failed_message, Lane lane = Lane::kBlocking);

// The same for a worker that returns its answer: the value (as JSON text,
// its key order kept), or `error_value(error)` as the rejection.
void run_blocking(CommandCall& call, std::function<Result<nlohmann::ordered_json>(Env&, const Args&)> work,
                  std::function<nlohmann::json(const Error&)> error_value = message_error,
                  Lane lane = Lane::kBlocking);

// Checks a launch token in constant time.
bool token_matches(const std::string& expected, const std::string& given);

}  // namespace app_lib
