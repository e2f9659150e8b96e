#pragma once

#include <mutex>

namespace app_lib::file_menu {

// The native File menu: the bound page channel and the retained menu.
class FileMenuState {
 public:
  // The page that bound the channel is gone.
  void detach_page() {}
  // A menu item the host does not handle itself goes to the page.
  void dispatch(const char*) {}

 private:
  std::mutex mu_;
};

}  // namespace app_lib::file_menu
