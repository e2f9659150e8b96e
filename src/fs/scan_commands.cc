/*
 * Connects the page's folder-reading commands to their workers. Each handler queues a lambda with
 * run_on_pool, which calls one _sync function and answers through the Reply. The two scan commands
 * parse their configuration before queueing, so a malformed one is rejected without a pool task.
 * Failures are answered as plain strings, except that fs_scan_tree sends records for those of its
 * worker.
 */
#include "fs/scan_commands.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "fs/dir_listing.h"
#include "fs/folder_queries.h"
#include "fs/scan_config.h"
#include "fs/tree_scan.h"

namespace app_lib::fs {

namespace {

using nlohmann::ordered_json;

// A scan of a large folder frees tens of megabytes at once, on a pool
// thread whose allocator arena would otherwise keep them for good.
constexpr size_t kTrimAfterBytes = size_t{4} << 20;
// The limit is 4 MiB (4,194,304 bytes), measured on the answer's text because its size is already
// known. malloc_trim exists only in glibc, so elsewhere this does nothing.
void return_freed_memory(size_t answer_bytes) {
#if defined(__GLIBC__)
  if (answer_bytes >= kTrimAfterBytes) malloc_trim(0);
#else
  (void)answer_bytes;
#endif
}

}  // namespace

void register_scan_commands(Router& router) {
  using T = ArgType;
  const ArgSpec root{"root", T::kPath}, config{"config", T::kObject};
  // The configuration refuses repeated keys, which only its text shows.
  router.add({"fs_scan_tree", CommandMode::kAsync, {root, config}, [](CommandCall& call) {
    // A malformed configuration is an argument error: a plain string,
    // before anything touches the disk.
    auto config = scan_tree_config_from_args(call.args);
    if (!config.ok()) return call.reply.reject(config.error().detail());
    // The configuration moves into the task, which can run after this handler has returned. The
    // app is captured by reference and must outlive the task.
    run_on_pool(
        call,
        [config = std::move(config).value(), &app = call.app](Env& env, const Args& a, const Reply& reply) {
          // Emitting never fails the scan; the page drops other scans' events.
          ScanProgressEmitter emit = [&app](const ScanProgress& p) {
            try {
              app.emit_text("fs:scan-progress", json_text(ordered_json(p)));
            } catch (...) {
            }
          };
          // Declared outside the block below so that the size survives it. The block's end
          // destroys the result and its text; trimming before that would find their memory still
          // in use.
          size_t answer_bytes = 0;
          {
            auto result = fs_scan_tree_sync(env, a.string("root"), config, &emit);
            if (!result.ok()) return reply.reject(error_record(result.error()));
            std::string text = scan_tree_result_text(result.value());
            answer_bytes = text.size();
            reply.resolve_json_text(text);
          }
          return_freed_memory(answer_bytes);
        },
        [](const std::string& command, const std::string& what) {
          // An exception that escapes the worker becomes a scan_failed record, so the page reads
          // one shape for every failure of the scan itself.
          return error_record(Error(ErrorCode::kScanFailed, std::string(failed_message(command, what))));
        });
  }, kKeepsArgsText});

  // Takes the same configuration as the scan but passes no emitter, so it reports no progress, and
  // its failures stay plain strings.
  router.add({"fs_scan_fingerprint", CommandMode::kAsync, {root, config}, [](CommandCall& call) {
    auto config = scan_tree_config_from_args(call.args);
    if (!config.ok()) return call.reply.reject(config.error().detail());
    run_on_pool(call, [config = std::move(config).value()](Env& env, const Args& a, const Reply& reply) {
      auto result = fs_scan_fingerprint_sync(env, a.string("root"), config);
      if (!result.ok()) return reply.reject(result.error().detail());
      reply.resolve_record(result.value());
    });
  }, kKeepsArgsText});

  router.add({"fs_read_dir", CommandMode::kAsync,
              {{"path", T::kPath}, opt({"trackedRoot", T::kPath}), opt({"imageExtensions", T::kStringList})},
              [](CommandCall& call) {
    run_on_pool(call, [](Env& env, const Args& a, const Reply& reply) {
      // Both optional arguments go on as optionals, which leaves the meaning of an absent one to
      // the worker.
      auto result = fs_read_dir_sync(env, a.string("path"), a.opt_string("trackedRoot"),
                                     a.opt_strings("imageExtensions"));
      if (!result.ok()) return reply.reject(result.error().detail());
      reply.resolve_record(result.value());
    });
  }});

  router.add({"fs_recent_image_stats", CommandMode::kAsync,
              {{"paths", T::kPathList}, root, {"extensions", T::kStringList}, opt({"isHome", T::kBool})},
              [](CommandCall& call) {
    run_on_pool(call, [](Env& env, const Args& a, const Reply& reply) {
      // There is no failure branch: the worker returns a plain list, and a missing image is a
      // status within it. An absent isHome counts as false.
      auto stats = fs_recent_image_stats_sync(env, a.strings("paths"), a.string("root"),
                                              a.strings("extensions"), a.opt_boolean("isHome").value_or(false));
      reply.resolve_record(stats);
    });
  }});

  router.add({"fs_compare_home_directory", CommandMode::kAsync, {root, {"home", T::kPath}}, [](CommandCall& call) {
    run_on_pool(call, [](Env& env, const Args& a, const Reply& reply) {
      auto same = fs_compare_home_directory_sync(env, a.string("root"), a.string("home"));
      if (!same.ok()) return reply.reject(same.error().detail());
      // The answer has three values: true, false, or null when the worker reaches no verdict. Both
      // branches build a json so that the conditional has one type.
      reply.resolve(same.value() ? nlohmann::json(*same.value()) : nlohmann::json(nullptr));
    });
  }});
}

}  // namespace app_lib::fs
