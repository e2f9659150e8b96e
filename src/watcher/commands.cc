/*
 * Connects three page commands to the shared WatcherRegistry found in the app's states. Each
 * handler captures the registry and does its work inside run_blocking, because those calls take a
 * lock and starting a watch also touches the file system. Success is reported as JSON null; the
 * folder changes themselves travel separately as "fs:change" events for as long as the watch
 * lives.
 */
#include "watcher/commands.h"

#include "watch_filter/filter_record.h"
#include "watcher/watcher_registry.h"

namespace app_lib::watcher {

namespace {

Result<watch_filter::WatchFilterConfig> filter_from_args(const Args& args) {
  return ipc::decode_argument<watch_filter::WatchFilterConfig>(args, "filter", watch_filter::read_watch_filter);
}

}  // namespace

void register_watcher_commands(Router& router) {
  using T = ArgType;
  router.add({"fs_watch_folder", CommandMode::kAsync,
              {{"folderId", T::kString}, {"path", T::kPath}, {"filter", T::kObject}},
              [](CommandCall& call) {
    // Decoded before run_blocking, so a malformed filter rejects the call here and the registry is
    // never asked to start anything.
    auto filter = filter_from_args(call.args);
    if (!filter.ok()) return call.reply.reject(filter.error().detail());
    auto registry = call.app.states().try_get<WatcherRegistry>();
    AppHandle& app = call.app;
    run_blocking(call, [registry, &app, filter = std::move(filter).value()](Env& env, const Args& a)
                           -> Result<nlohmann::ordered_json> {
      // The registry passes this function on to the batch, so it outlives the command. It holds
      // only a reference to the app, which must therefore outlive the watch.
      EmitFn emit = [&app](const FsChange& c) { app.emit_text("fs:change", json_text(nlohmann::ordered_json(c))); };
      auto r = registry->watch(env, std::move(emit), a.string("folderId"), a.string("path"), filter);
      if (!r.ok()) return r.error();
      return nlohmann::ordered_json(nullptr);
    });
  }, kKeepsArgsText});
  router.add({"fs_unwatch_folder", CommandMode::kAsync, {{"folderId", T::kString}}, [](CommandCall& call) {
    auto registry = call.app.states().try_get<WatcherRegistry>();
    run_blocking(call, [registry](Env&, const Args& a) -> Result<nlohmann::ordered_json> {
      // unwatch returns no result, so an id without a watch also resolves with null.
      registry->unwatch(a.string("folderId"));
      return nlohmann::ordered_json(nullptr);
    });
  }});
  router.add({"fs_update_watch_empty_dirs", CommandMode::kAsync, {{"folderId", T::kString}, {"dirs", T::kPathList}},
              [](CommandCall& call) {
    auto registry = call.app.states().try_get<WatcherRegistry>();
    run_blocking(call, [registry](Env&, const Args& a) -> Result<nlohmann::ordered_json> {
      auto r = registry->update_empty_dirs(a.string("folderId"), a.strings("dirs"));
      if (!r.ok()) return r.error();
      return nlohmann::ordered_json(nullptr);
    });
  }});
}

}  // namespace app_lib::watcher
