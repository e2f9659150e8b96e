/*
 * Registers one asynchronous command that hands its two string arguments to record_csp_violation
 * inside run_blocking and answers JSON null, whether or not a record was written.
 */
#include "csp_log/commands.h"

#include "csp_log/csp_log.h"

namespace app_lib::csp_log {

void register_csp_log_commands(Router& router) {
  using T = ArgType;
  router.add({"log_csp_violation", CommandMode::kAsync, {{"directive", T::kString}, {"blocked", T::kString}},
              [](CommandCall& call) {
    run_blocking(call, [](Env&, const Args& args) -> Result<nlohmann::ordered_json> {
      record_csp_violation(args.string("directive"), args.string("blocked"));
      return nlohmann::ordered_json(nullptr);
    });
  }});
}

}  // namespace app_lib::csp_log
