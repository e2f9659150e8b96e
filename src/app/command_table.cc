#include "app/command_table.h"

#include "app/modules.h"
#include "app/open_files.h"

namespace app_lib {

namespace {

using T = ArgType;
constexpr CommandMode A = CommandMode::kAsync;
constexpr CommandMode S = CommandMode::kSync;
constexpr CommandMode R = CommandMode::kRouter;

ArgSpec opt(ArgSpec s) {
  s.optional = true;
  return s;
}

struct Row {
  const char* name;
  CommandMode mode;
  std::vector<ArgSpec> args;
};

// Name, mode and argument shapes of every command. Record-shaped arguments
// (scan configurations, sync targets, menu snapshots) are checked here only as
// objects; their own modules decode their fields.
std::vector<Row> rows() {
  // Paths and roots are kPath: one holding NUL is refused before any worker.
  const ArgSpec path{"path", T::kPath}, root{"root", T::kPath}, roots{"roots", T::kPathList},
      from{"from", T::kPath}, to{"to", T::kPath}, ids{"ids", T::kStringList},
      target{"target", T::kObject}, repo_root{"repoRoot", T::kPath},
      rel_path{"relPath", T::kPath}, folder_path{"folderPath", T::kPath};
  return {
      {"file_menu_bind", S, {{"channel", T::kChannel}}},
      {"file_menu_create", S, {{"options", T::kObject}}},
      {"file_menu_install", S, {{"rid", T::kInteger}, {"snapshot", T::kObject}}},
      {"file_menu_set_recents", A, {{"texts", T::kStringList}, {"enabled", T::kBool}}},
      {"fs_canonical_files_present", A, {{"paths", T::kPathList}}},
      {"fs_canonicalize", A, {path, opt({"existingDirectory", T::kBool})}},
      {"fs_compare_home_directory", A, {root, {"home", T::kPath}}},
      {"fs_copy_file", A, {{"src", T::kPath}, {"dest", T::kPath}, root}},
      {"fs_create_dir_all", A, {path, opt(root)}},
      {"fs_create_text_file", A, {path, {"content", T::kString}, opt(root)}},
      {"fs_dir_exists", A, {path}},
      {"fs_file_exists", A, {path}},
      {"fs_move_dir", A, {from, to, {"fromRoot", T::kPath}, {"toRoot", T::kPath}}},
      {"fs_move_file", A, {from, to, {"fromRoot", T::kPath}, {"toRoot", T::kPath}}},
      {"fs_path_exists", A, {path}},
      {"fs_read_binary_file", A, {path, roots, {"maxBytes", T::kInteger}}},
      {"fs_read_dir", A, {path, opt({"trackedRoot", T::kPath}), opt({"imageExtensions", T::kStringList})}},
      {"fs_read_text_file", A, {path}},
      {"fs_recent_image_stats", A, {{"paths", T::kPathList}, root, {"extensions", T::kStringList}, opt({"isHome", T::kBool})}},
      {"fs_rename_dir", A, {from, to, root}},
      {"fs_rename_file", A, {from, to}},
      {"fs_resolve_image_asset", A, {path, roots, opt({"viewerExtensions", T::kStringList})}},
      {"fs_scan_fingerprint", A, {root, {"config", T::kObject}}},
      {"fs_scan_tree", A, {root, {"config", T::kObject}}},
      {"fs_trash_dir", A, {path, root}},
      {"fs_trash_file", A, {path}},
      {"fs_unwatch_folder", A, {{"folderId", T::kString}}},
      {"fs_update_watch_empty_dirs", A, {{"folderId", T::kString}, {"dirs", T::kPathList}}},
      {"fs_watch_folder", A, {{"folderId", T::kString}, path, {"filter", T::kObject}}},
      {"fs_write_binary_file", A, {path, {"bytes", T::kBytes}, root}},
      {"fs_write_export_file", A, {path, {"bytes", T::kBytes}}},
      {"fs_write_text_file", A, {path, {"content", T::kString}}},
      {"git_commit_diff", A, {repo_root, rel_path, {"sha", T::kString}, roots}},
      {"git_fetch", A, {folder_path, roots}},
      {"git_file_log", A, {repo_root, rel_path, roots}},
      {"git_folder_repo_root", A, {folder_path, roots}},
      {"git_index_matches_file", A, {{"oldPath", T::kPath}, {"newPath", T::kPath}, roots, {"lastModified", T::kNumber}}},
      {"git_index_version", A, {repo_root}},
      {"git_merge_ff", A, {folder_path, roots}},
      {"git_range_diff", A, {repo_root, {"olderPath", T::kPath}, {"olderSha", T::kString}, {"newerPath", T::kPath}, {"newerSha", T::kString}, roots}},
      {"git_repo_root", A, {{"filePath", T::kPath}, roots}},
      {"git_working_diff", A, {repo_root, rel_path, roots}},
      {"git_working_diff_against", A, {repo_root, {"olderPath", T::kPath}, {"olderSha", T::kString}, rel_path, roots}},
      {"html_frame_close", A, {{"token", T::kString}}},
      {"html_frame_open", A, {{"token", T::kString}, {"html", T::kString}, opt({"directory", T::kPath})}},
      {"local_search_baselines", A, {ids}},
      {"local_search_clear", A, {}},
      {"local_search_heads", A, {ids}},
      {"local_search_links", A, {ids, opt({"needles", T::kStringList})}},
      {"local_search_register", A, {{"entries", T::kObjectList}}},
      {"local_search_remove", A, {ids}},
      {"local_search_scan", A, {{"generation", T::kInteger}, {"needle", T::kNumberList}, {"fallbackLength", T::kInteger}}},
      {"log_csp_violation", A, {{"directive", T::kString}, {"blocked", T::kString}}},
      {"log_update_event", A, {{"event", T::kEnum, false, {"downloaded", "applying"}}, {"version", T::kString}}},
      {"md_default_set", A, {{"id", T::kString}}},
      {"md_default_status", A, {}},
      {"quit_ack", S, {}},
      {"quit_without_saving", R, {}},
      {"restart_for_update", S, {}},
      {"set_window_close_guard", R, {{"active", T::kBool}}},
      {"take_pending_open_files", R, {}},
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

}  // namespace

std::string not_available_message(const std::string& command) {
  return command + " is not available in this build yet";
}

void register_command_table(Router& router) {
  for (auto& row : rows()) router.add({row.name, row.mode, std::move(row.args), placeholder});
}

void register_commands(Router& router, const ModuleParts& parts) {
  register_command_table(router);

  router.replace_handler("take_pending_open_files", [](CommandCall& call) {
    auto paths = call.app.states().get<OpenFilesState>().take_pending();
    call.reply.resolve(paths);
  });
  router.replace_handler("restart_for_update", [](CommandCall& call) { call.app.restart(); });
  register_module_commands(router, parts);
}

}  // namespace app_lib
