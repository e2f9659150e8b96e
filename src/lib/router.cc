/*
 * Checks an incoming message, looks its command up and runs the handler with validated arguments.
 * A command has to be added before its handler can be replaced or its argument text kept, since
 * both edit an existing entry. handle_message settles the sender, the name and the arguments, then
 * passes plugin commands to plugin_dispatch_ and the rest to dispatch, which runs them at once or
 * queues them. The reply is copied along this path, and an answer has to pass claim() to reach the
 * responder.
 */
#include "lib/router.h"

#include "core/log.h"

namespace app_lib {

void Reply::resolve(const nlohmann::json& value) const {
  if (claim()) state_->responder->resolve(value);
}

void Reply::resolve_json_text(const std::string& text) const {
  if (claim()) state_->responder->resolve_json_text(text);
}

void Reply::reject(const nlohmann::json& error) const {
  if (claim()) state_->responder->reject(error);
}

// Gathers the differing bits of all characters instead of stopping at the first mismatch: "abc"
// against "abd" leaves 0x63 ^ 0x64 = 7, so no match. An empty expected token matches nothing, not
// even an empty one.
bool token_matches(const std::string& expected, const std::string& given) {
  if (expected.empty() || expected.size() != given.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
  return diff == 0;
}

Router::Router(Env& env, AppHandle& app, std::string launch_token)
    : env_(env), app_(app), launch_token_(std::move(launch_token)) {}

void Router::add(CommandSpec spec) {
  // Copied before the move below, which may leave spec.name empty. A name added twice keeps the
  // later spec.
  std::string name = spec.name;
  commands_[name] = std::move(spec);
}

// Swaps the handler alone, so the mode and argument specs given to add() stay in force. False
// means the name was not added.
bool Router::replace_handler(const std::string& name, CommandHandler handler) {
  auto it = commands_.find(name);
  if (it == commands_.end()) return false;
  it->second.handler = std::move(handler);
  return true;
}

bool Router::keep_args_text(const std::string& name) {
  auto it = commands_.find(name);
  if (it == commands_.end()) return false;
  it->second.keeps_args_text = true;
  return true;
}

const CommandSpec* Router::find(const std::string& name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> Router::names() const {
  std::vector<std::string> out;
  for (const auto& [name, spec] : commands_) out.push_back(name);
  return out;
}

void Router::handle_message(const nlohmann::json& message, const std::string& webview,
                            std::shared_ptr<Responder> responder) {
  Reply reply(std::move(responder));
  // Preview frames run user HTML and every frame can reach the message
  // handler, so only the main webview's top frame, which alone holds the
  // launch token, may run commands.
  const auto* token = message.is_object() && message.contains("token") ? &message["token"] : nullptr;
  if (webview != "main" || !token || !token->is_string() ||
      !token_matches(launch_token_, token->get<std::string>())) {
    log::warn("app_lib::ipc", "[ipc] refused a message without the launch token or from another webview");
    reply.reject("IPC message refused: unknown sender");
    return;
  }
  if (!message.contains("cmd") || !message["cmd"].is_string()) {
    reply.reject("IPC message refused: no command name");
    return;
  }
  IpcMessage msg{message["cmd"].get<std::string>(),
                 message.contains("args") ? message["args"] : nlohmann::json::object(), {}};
  if (msg.args.is_string()) {
    // The bridge sends its arguments as JSON text so that page objects never
    // reach the host in a shape JSON cannot carry.
    msg.args_text = msg.args.get<std::string>();
    // With exceptions off, bad text such as "{" yields a discarded value, which is rejected below.
    msg.args = nlohmann::json::parse(msg.args_text, nullptr, false);
    const CommandSpec* spec = find(msg.command);
    if (!spec || !spec->keeps_args_text) msg.args_text.clear();
    if (msg.args.is_discarded()) {
      reply.reject("invalid args for command `" + message["cmd"].get<std::string>() +
                   "`: not JSON");
      return;
    }
  }
  if (msg.command.rfind("plugin:", 0) == 0) {
    if (plugin_dispatch_) plugin_dispatch_(msg, webview, reply);
    else reply.reject(msg.command + " not allowed");
    return;
  }
  if (!dispatch(msg, webview, reply)) reply.reject("Command " + msg.command + " not found");
}

// True means the command exists, not that it succeeded; failures are answered through the reply.
bool Router::dispatch(const IpcMessage& message, const std::string& webview, Reply reply) {
  auto it = commands_.find(message.command);
  if (it == commands_.end()) return false;
  const CommandSpec& spec = it->second;
  // A queued run outlives this call, so message, webview and reply are copied, while spec stays a
  // reference into commands_, whose entry must remain in place until the run ends.
  auto run = [this, &spec, message, webview, reply]() {
    if (auto ok = validate_args(spec.name, message.args, spec.args); !ok) {
      reply.reject(ok.error().detail());
      return;
    }
    CommandCall call{env_, app_,
                     Args(spec.name, message.args.is_null() ? nlohmann::json::object() : message.args,
                          spec.keeps_args_text ? message.args_text : std::string()),
                     webview, reply};
    try {
      spec.handler(call);
    } catch (const std::exception& e) {
      log::error("app_lib::ipc", "[ipc] command " + spec.name + " failed: " + e.what());
      reply.reject(spec.name + " failed: " + e.what());
    }
  };
  if (spec.mode == CommandMode::kAsync) env_.schedule_async(std::move(run));
  else run();
  return true;
}

// Args and reply are copied because the call is gone once the handler returns; env is held by
// reference, so it has to outlive the work. An error result is shaped by error_value, while an
// exception becomes plain text.
void run_blocking(CommandCall& call, std::function<Result<nlohmann::json>(Env&, const Args&)> work,
                  std::function<nlohmann::json(const Error&)> error_value) {
  Env& env = call.env;
  env.schedule_blocking([&env, args = call.args, reply = call.reply, work = std::move(work),
                         error_value = std::move(error_value)]() {
    try {
      Result<nlohmann::json> result = work(env, args);
      if (result.ok()) reply.resolve(result.value());
      else reply.reject(error_value(result.error()));
    } catch (const std::exception& e) {
      reply.reject(args.command() + " failed: " + e.what());
    }
  });
}

}  // namespace app_lib
