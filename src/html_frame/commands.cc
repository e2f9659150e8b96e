/*
 * Connects two IPC commands to the shared HtmlFrames registry. An open without a directory is
 * answered on the command's own task; one with a directory goes to the blocking pool, and both
 * pass on the registry's URL or error text. The registry is looked up at each call, not when the
 * commands are registered.
 */
#include "html_frame/commands.h"

#include "html_frame/html_frames.h"

namespace app_lib::html_frame {

void register_html_frame_commands(Router& router) {
  using T = ArgType;
  router.add({"html_frame_open", CommandMode::kAsync,
              {{"token", T::kString}, {"html", T::kString}, opt({"directory", T::kPath})},
              [](CommandCall& call) {
    auto frames = call.app.states().try_get<HtmlFrames>();
    // Without a registry an open cannot succeed, so it throws, while a close just answers null.
    if (!frames) throw std::logic_error("html_frame_open needs the frame registry");
    std::string token = call.args.string("token");
    std::string html = call.args.string("html");
    auto directory = call.args.opt_string("directory");
    if (!directory) {
      // Nothing touches the disk: answered on the command's own task.
      auto url = frames->open(call.env.file_system(), token, std::move(html), false, std::nullopt);
      if (url.ok()) call.reply.resolve(url.value());
      else call.reply.reject(url.error().detail());
      return;
    }
    // Canonicalising the directory touches the disk.
    run_on_pool(
        call,
        [frames, token, html = std::move(html), directory](Env& env, const Args&, const Reply& reply) mutable {
          auto url = frames->open(env.file_system(), token, std::move(html), false, directory);
          if (url.ok()) reply.resolve(url.value());
          else reply.reject(url.error().detail());
        },
        [](const std::string&, const std::string&) { return kOpenTaskFailed; });
  }});
  router.add({"html_frame_close", CommandMode::kAsync, {{"token", T::kString}}, [](CommandCall& call) {
    // Unknown, malformed and already closed tokens all get the same null answer.
    if (auto frames = call.app.states().try_get<HtmlFrames>()) frames->close(call.args.string("token"));
    call.reply.resolve(nullptr);
  }});
}

}  // namespace app_lib::html_frame
