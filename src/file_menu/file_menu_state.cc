/*
 * Keeps the page channel and the retained snapshot, and sends clicked item ids to the page. Each
 * method takes the mutex itself, so none may call another while holding it.
 */
#include "file_menu/file_menu_state.h"

namespace app_lib::file_menu {

void FileMenuState::bind(PageChannel channel) {
  std::lock_guard lock(mu_);
  channel_ = channel;
}

bool FileMenuState::has_channel() const {
  std::lock_guard lock(mu_);
  return channel_.has_value();
}

std::optional<MenuSnapshot> FileMenuState::retained() const {
  std::lock_guard lock(mu_);
  return snapshot_;
}

void FileMenuState::retain(MenuSnapshot snapshot) {
  std::lock_guard lock(mu_);
  snapshot_ = std::move(snapshot);
}

void FileMenuState::detach_page() {
  std::lock_guard lock(mu_);
  channel_.reset();
}

void FileMenuState::dispatch(const std::string& id) {
  std::optional<PageChannel> channel;
  {
    std::lock_guard lock(mu_);
    channel = channel_;
  }
  // A channel unbound after the copy above can still receive this one message.
  if (!channel || !channel->app) return;
  channel->app->send_channel(channel->id, id);
}

}  // namespace app_lib::file_menu
