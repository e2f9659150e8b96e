#pragma once

#include "ipc/router.h"

namespace app_lib::image_assets {

// Registers fs_resolve_image_asset. Needs ImageAssets in the managed state.
void register_image_assets_commands(Router& router);

}  // namespace app_lib::image_assets
