/*
 * Offers the Markdown default-application functions as two asynchronous router commands. Each
 * handler passes a small lambda to one shared helper, which finds the managed registry state, runs
 * the lambda on the pool and turns its Result into a resolve or a reject.
 */
#include "md_default/commands.h"

#include "md_default/md_default.h"

namespace app_lib::md_default {

namespace {

// Both commands ask the registry afresh and may read many desktop files: on the blocking pool.
template <typename Work>
void on_registry(CommandCall& call, Work work) {
  auto state = call.app.states().try_get<MarkdownAppsState>();
  // Rejected before anything is queued, so the work lambdas can dereference the registry pointer
  // without a check.
  if (!state || !state->apps) {
    call.reply.reject(kNoRunningApp);
    return;
  }
  run_on_pool(
      call,
      [state, work](Env&, const Args&, const Reply& reply) {
        auto answer = work(*state);
        if (answer.ok()) reply.resolve(answer.value());
        else reply.reject(answer.error().detail());
      },
      [](const std::string&, const std::string& what) { return what; });
}

}  // namespace

void register_md_default_commands(Router& router) {
  router.add({"md_default_status", CommandMode::kAsync, {}, [](CommandCall& call) {
    on_registry(call, [](MarkdownAppsState& s) { return md_default_status_sync(*s.apps, s.configured_id); });
  }});
  router.add({"md_default_set", CommandMode::kAsync, {{"id", ArgType::kString}}, [](CommandCall& call) {
    // Copied out of the arguments and captured by value, because the lambda runs later on the
    // pool.
    std::string id = call.args.string("id");
    on_registry(call, [id](MarkdownAppsState& s) { return md_default_set_sync(*s.apps, id, s.configured_id); });
  }});
}

}  // namespace app_lib::md_default
