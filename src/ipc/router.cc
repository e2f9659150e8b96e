/*
 * Carries a page's message from arrival to a single answer. The sender is checked, the command
 * looked up, its arguments parsed and validated, and the handler run, inline or as an asynchronous
 * task. A handler may pass its work on to worker threads, which answer through a copy of the same
 * reply; the copies share one flag, so the first answer wins. Queued tasks hold references to the
 * router, its command table and the environment, which must outlive them.
 */
#include "ipc/router.h"

#include <stdexcept>

#include "core/log.h"
#include "ipc/message_text.h"

namespace app_lib {

void Reply::resolve(const nlohmann::json& value) const {
  // The claim swaps the shared flag atomically, so of two threads answering at once just one
  // reaches the responder.
  if (claim()) state_->responder->resolve(value);
}

void Reply::resolve_json_text(const std::string& text) const {
  if (claim()) state_->responder->resolve_json_text(text);
}

void Reply::reject(const nlohmann::json& error) const {
  if (claim()) state_->responder->reject(error);
}

bool token_matches(const std::string& expected, const std::string& given) {
  // An empty expected token matches nothing, not even an empty given one. The loop below relies on
  // equal lengths to index both strings.
  if (expected.empty() || expected.size() != given.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered instead of stopping at the first, so the time does not show where the
  // tokens part: 'a' against 'b' leaves 3 in diff, and later equal characters cannot clear it.
  for (size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
  return diff == 0;
}

Router::Router(Env& env, AppHandle& app, std::string launch_token)
    : env_(env), app_(app), launch_token_(std::move(launch_token)) {}

void Router::add(CommandSpec spec) {
  if (spec.name.empty()) throw std::logic_error("a command without a name");
  if (!spec.handler) throw std::logic_error("command " + spec.name + " has no handler");
  // Copied because emplace may move from spec even when the name is taken, and the error text
  // still needs it.
  std::string name = spec.name;
  if (!commands_.emplace(name, std::move(spec)).second)
    throw std::logic_error("command " + name + " is registered twice");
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

void Router::handle_raw_message(RawMessage message, const std::string& webview,
                                std::shared_ptr<Responder> responder) {
  Reply reply(std::move(responder));
  // Preview frames run user HTML and every frame can reach the message
  // handler, so only the main webview's top frame, which alone holds the
  // launch token, may run commands.
  if (webview != "main" || !message.well_formed || !token_matches(launch_token_, message.token)) {
    log::warn("app_lib::ipc", "[ipc] refused a message without the launch token or from another webview");
    reply.reject("IPC message refused: unknown sender");
    return;
  }
  if (message.command.empty()) {
    reply.reject("IPC message refused: no command name");
    return;
  }
  const std::string& name = message.command;
  if (name.rfind("plugin:", 0) == 0) {
    // Plug-in arguments are parsed before dispatch, on the calling thread. A null stays null here,
    // while the command path below turns it into an empty object.
    auto args = message.args_text.empty() ? Result<nlohmann::json>(nlohmann::json::object())
                                          : parse_args_text(name, message.args_text);
    if (!args.ok()) return reply.reject(args.error().detail());
    IpcMessage msg{name, std::move(args).value(), {}};
    if (plugin_dispatch_) plugin_dispatch_(msg, webview, reply);
    else reply.reject(name + " not allowed");
    return;
  }
  auto it = commands_.find(name);
  if (it == commands_.end()) return reply.reject("Command " + name + " not found");
  // Adding commands does not move existing map nodes, so this reference stays valid in a task that
  // runs later.
  const CommandSpec& spec = it->second;
  auto text = std::make_shared<const std::string>(std::move(message.args_text));
  auto run = [this, &spec, text, webview, reply]() {
    auto args = text->empty() ? Result<nlohmann::json>(nlohmann::json::object()) : parse_args_text(spec.name, *text);
    if (!args.ok()) return reply.reject(args.error().detail());
    if (args.value().is_null()) args = nlohmann::json::object();
    run_parsed(spec, std::make_shared<const nlohmann::json>(std::move(args).value()),
               spec.keeps_args_text ? text : nullptr, webview, reply);
  };
  if (spec.mode == CommandMode::kAsync) env_.schedule_async(std::move(run));
  else run();
}

void Router::handle_message(const nlohmann::json& message, const std::string& webview,
                            std::shared_ptr<Responder> responder) {
  RawMessage raw;
  auto text_of = [&](const char* key) -> const nlohmann::json* {
    return message.is_object() && message.contains(key) ? &message[key] : nullptr;
  };
  const auto* token = text_of("token");
  const auto* cmd = text_of("cmd");
  const auto* args = text_of("args");
  raw.well_formed = token && token->is_string();
  if (raw.well_formed) raw.token = token->get<std::string>();
  if (cmd && cmd->is_string()) raw.command = cmd->get<std::string>();
  // A string counts as JSON text already; any other value is written out. So the object
  // {"path":"/v"} and the string holding that text arrive alike, and a bare string argument must
  // come with its JSON quotes.
  if (args) raw.args_text = args->is_string() ? args->get<std::string>() : args->dump();
  handle_raw_message(std::move(raw), webview, std::move(responder));
}

void Router::run_parsed(const CommandSpec& spec, std::shared_ptr<const nlohmann::json> args,
                        std::shared_ptr<const std::string> text, const std::string& webview, const Reply& reply) {
  if (auto ok = validate_args(spec.name, *args, spec.args); !ok) {
    reply.reject(ok.error().detail());
    return;
  }
  CommandCall call{env_, app_, Args(spec.name, std::move(args), std::move(text)), webview, reply};
  // Covers what the handler throws during this call; work it queued is guarded in run_on_pool.
  // After an earlier answer the rejection is dropped and only the log tells of the failure.
  try {
    spec.handler(call);
  } catch (const std::exception& e) {
    log::error("app_lib::ipc", "[ipc] command " + spec.name + " failed: " + e.what());
    reply.reject(spec.name + " failed: " + e.what());
  }
}

nlohmann::json error_record(const Error& e) {
  return {{"error_type", std::string(error_code_wire(e.code()))}, {"message", e.detail()}};
}

nlohmann::json failed_message(const std::string& command, const std::string& what) {
  return command + " failed: " + what;
}

void run_on_pool(CommandCall& call, std::function<void(Env&, const Args&, const Reply&)> work, ThrowAnswer on_throw,
                 Lane lane) {
  // Bound on its own because the task must not refer to call, which run_parsed destroys once the
  // handler returns.
  Env& env = call.env;
  Task task = [&env, args = call.args, reply = call.reply, work = std::move(work), on_throw = std::move(on_throw)]() {
    try {
      work(env, args, reply);
    } catch (const std::exception& e) {
      reply.reject(on_throw(args.command(), e.what()));
    }
  };
  if (lane == Lane::kFiles) env.schedule_file_work(std::move(task));
  else env.schedule_blocking(std::move(task));
}

void run_blocking(CommandCall& call, std::function<Result<nlohmann::ordered_json>(Env&, const Args&)> work,
                  std::function<nlohmann::json(const Error&)> error_value, Lane lane) {
  // A returned error is shaped by error_value, but a thrown one becomes the plain failed_message
  // text, even for a command whose errors are records.
  run_on_pool(
      call,
      [work = std::move(work), error_value = std::move(error_value)](Env& env, const Args& args, const Reply& reply) {
        Result<nlohmann::ordered_json> result = work(env, args);
        if (result.ok()) reply.resolve_record(result.value());
        else reply.reject(error_value(result.error()));
      },
      failed_message, lane);
}

}  // namespace app_lib
