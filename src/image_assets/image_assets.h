#pragma once

#include <mutex>

namespace app_lib::image_assets {

// Granted image paths and their read permits.
class ImageAssets {
 public:
  ImageAssets() = default;

 private:
  std::mutex mu_;
};

}  // namespace app_lib::image_assets
