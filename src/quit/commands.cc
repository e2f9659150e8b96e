/*
 * Connects the page's quit messages to the shared quit state and to the application's exit. Each
 * handler finishes its work in place and replies before it returns.
 */
#include "quit/commands.h"

#include "quit/quit.h"
#include "quit/quit_state.h"

namespace app_lib::quit {

void register_quit_commands(Router& router) {
  using T = ArgType;
  router.add({"quit_ack", CommandMode::kSync, {}, [](CommandCall& call) {
    // Besides answering, this clears both pending requests, so the running timers find nothing to
    // do.
    call.reply.resolve(call.app.states().get<QuitState>().take_quit_ack());
  }});
  router.add({"set_window_close_guard", CommandMode::kRouter, {{"active", T::kBool}}, [](CommandCall& call) {
    call.app.states().get<QuitState>().set_close_guard(call.args.boolean("active"));
    call.reply.resolve(nullptr);
  }});
  router.add({"quit_without_saving", CommandMode::kRouter, {}, [](CommandCall& call) {
    // Answered first: the exit runs from the main loop after this returns.
    call.reply.resolve(nullptr);
    quit_now(call.app);
  }});
}

}  // namespace app_lib::quit
