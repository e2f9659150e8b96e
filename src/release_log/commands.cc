/*
 * Connects the page's `log_update_event` command to the release log: the handler turns the event
 * name into an enum, then has record_update_event run as blocking work and answers null.
 */
#include "release_log/commands.h"

#include "release_log/update_events.h"

namespace app_lib::release_log {

void register_release_log_commands(Router& router) {
  using T = ArgType;
  router.add({"log_update_event", CommandMode::kAsync,
              {{"event", T::kEnum, false, {"downloaded", "applying"}}, {"version", T::kString}},
              [](CommandCall& call) {
    // The argument decoding has already refused any other event name.
    auto event = parse_update_event(call.args.string("event"));
    if (!event) {
      call.reply.reject("invalid args `event` for command `log_update_event`: unknown event");
      return;
    }
    AppHandle& app = call.app;
    // `app` is captured by reference, so it has to outlive the blocking work; `event` is copied.
    run_blocking(call, [&app, event = *event](Env& env, const Args& args) -> Result<nlohmann::ordered_json> {
      record_update_event(env, app, event, args.string("version"));
      return nlohmann::ordered_json(nullptr);
    });
  }});
}

}  // namespace app_lib::release_log
