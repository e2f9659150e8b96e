/*
 * Connects image resolution to the command router: the handler looks up the registry and leaves
 * the file system work to run_blocking, whose callback returns either the path and version or the
 * resolver's error.
 */
#include "image_assets/commands.h"

#include "image_assets/image_assets.h"
#include "image_assets/resolve.h"

namespace app_lib::image_assets {

void register_image_assets_commands(Router& router) {
  using T = ArgType;
  router.add({"fs_resolve_image_asset", CommandMode::kAsync,
              {{"path", T::kPath}, {"roots", T::kPathList}, opt({"viewerExtensions", T::kStringList})},
              [](CommandCall& call) {
    auto assets = call.app.states().try_get<ImageAssets>();
    // A missing registry is a setup mistake, not a bad request, so it throws instead of returning
    // an error result.
    if (!assets) throw std::logic_error("fs_resolve_image_asset needs the image asset registry");
    run_blocking(call, [assets](Env& env, const Args& args) -> Result<nlohmann::ordered_json> {
      auto resolved = resolve_image_asset(env.file_system(), *assets, args.string("path"), args.strings("roots"),
                                          args.opt_strings("viewerExtensions"), env.now_wall_ns());
      if (!resolved.ok()) return resolved.error();
      return nlohmann::ordered_json{{"path", resolved.value().path}, {"version", resolved.value().version}};
    });
  }});
}

}  // namespace app_lib::image_assets
