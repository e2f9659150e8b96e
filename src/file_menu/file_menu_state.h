#pragma once

// The native File menu's host state: the channel of the page currently loaded
// in the main webview, which receives every menu click, and the snapshot of
// the installed menu, retained across page reloads. One mutex over both; no
// lock is held while a message is sent.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "file_menu/snapshot.h"

namespace app_lib::file_menu {

// A page channel of the main webview.
struct PageChannel {
  uint64_t id = 0;
  AppHandle* app = nullptr;
};

class FileMenuState {
 public:
  // Binds the page's channel, releasing the previous one.
  void bind(PageChannel channel);
  bool has_channel() const;

  std::optional<MenuSnapshot> retained() const;
  void retain(MenuSnapshot snapshot);

  // The page that bound the channel is gone (the main webview starts loading a
  // page). The installed menu and the retained snapshot stay.
  void detach_page();

  // A click on a menu item the host does not handle itself: the id goes to the
  // bound page as one message, or nowhere without a page. Any thread.
  void dispatch(const std::string& id);

 private:
  mutable std::mutex mu_;
  std::optional<PageChannel> channel_;
  std::optional<MenuSnapshot> snapshot_;
};

}  // namespace app_lib::file_menu
