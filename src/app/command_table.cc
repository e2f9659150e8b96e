#include "app/command_table.h"

#include "app/modules.h"
#include "app/open_files.h"

namespace app_lib {

namespace {

using T = ArgType;
constexpr CommandMode A = CommandMode::kAsync;

struct Row {
  const char* name;
  CommandMode mode;
  std::vector<ArgSpec> args;
};

// Commands the page knows whose module is not part of this build: their
// argument shapes, so a call is checked as it will be, and a placeholder
// answer. A module that takes one over removes its row here (the router
// refuses a name registered twice).
std::vector<Row> placeholder_rows() {
  const ArgSpec target{"target", T::kObject};
  return {
      {"sync_conflicts", A, {target}},
      {"sync_diagnostics", A, {target}},
      {"sync_enroll", A, {{"req", T::kObject}}},
      {"sync_finish_folder_preparation", A, {{"receipt", T::kAny}, {"rollback", T::kBool}}},
      {"sync_prepare_folders", A, {{"req", T::kObject}}},
      {"sync_profiles", A, {}},
      {"sync_remove_autostart", A, {target}},
      {"sync_setup_present", A, {target}},
      {"sync_start", A, {target}},
      {"sync_status", A, {target}},
      {"sync_stop", A, {target}},
      {"sync_uninstall", A, {target, {"purgeFiles", T::kBool}, {"expectedPaths", T::kAny}}},
  };
}

void placeholder(CommandCall& call) { call.reply.reject(not_available_message(call.args.command())); }

// The commands of the application itself rather than of a module.
void register_app_commands(Router& router, const ModuleParts& parts) {
  router.add({"take_pending_open_files", CommandMode::kRouter, {}, [](CommandCall& call) {
    auto paths = call.app.states().get<OpenFilesState>().take_pending();
    call.reply.resolve(paths);
  }});
  CommandHandler restart = parts.restart_for_update;
  if (!restart) restart = [](CommandCall& call) { call.app.restart(); };
  router.add({"restart_for_update", CommandMode::kSync, {}, std::move(restart)});
}

}  // namespace

std::string not_available_message(const std::string& command) {
  return command + " is not available in this build yet";
}

void register_placeholder_commands(Router& router) {
  for (auto& row : placeholder_rows()) router.add({row.name, row.mode, std::move(row.args), placeholder});
}

void register_commands(Router& router, const ModuleParts& parts) {
  register_app_commands(router, parts);
  register_module_commands(router, parts);
  register_placeholder_commands(router);
}

}  // namespace app_lib
