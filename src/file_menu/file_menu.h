#pragma once

// The File menu commands: binding the page's click channel, creating native
// menu objects, installing the finished menu as the application menu, and
// filling "Open Recent" from the recent slots `pl-file-recent-<n>`. Only the
// main webview may use them. Failures are plain message strings.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/env.h"
#include "file_menu/file_menu_state.h"
#include "file_menu/menu_resources.h"

namespace app_lib::file_menu {

inline constexpr const char* kRestricted = "File menu is restricted to the main webview";
inline constexpr const char* kUnsupportedPredefined = "Unsupported File menu predefined item";
inline constexpr const char* kIdentityMismatch = "Menu item identity mismatch";
inline constexpr const char* kNotInstalled = "File menu is not installed";
inline constexpr const char* kMissingSlot = "Missing recent slot";
inline constexpr const char* kSlotMismatch = "Recent slot identity mismatch";
inline constexpr const char* kTooMany = "Too many recent items";
inline constexpr const char* kDropped = "Recent menu update was dropped";
inline constexpr const char* kRecentPrefix = "pl-file-recent-";

// file_menu_bind, main thread. Binds the channel and answers the retained
// snapshot with the items' live labels and the live count of attached recent
// slots, or null. Without a retained snapshot every menu object in the table
// is closed (a page that reloaded before installing leaves none behind).
// Another webview: the channel is dropped and the answer is null.
Result<nlohmann::json> bind_page(MenuResources& resources, FileMenuState& state, const std::string& webview,
                                 PageChannel channel);

// file_menu_create, main thread: [rid, id, kind] of the new object.
Result<nlohmann::json> create_object(MenuResources& resources, const std::string& webview,
                                     const nlohmann::json& options);

// file_menu_install, main thread. Another webview: nothing happens, null.
Result<nlohmann::json> install_menu(MenuResources& resources, FileMenuState& state, const std::string& webview,
                                    int64_t rid, const nlohmann::json& snapshot);

// The checked recent slots and the "Open Recent" submenu.
struct RecentsPlan {
  NodePtr submenu;
  std::vector<NodePtr> slots;  // slot n at index n
};
// Step one of file_menu_set_recents, on the asynchronous runtime.
Result<RecentsPlan> plan_recents(MenuResources& resources, FileMenuState& state, const std::string& webview);
// Step two, on the main thread: relabels the slots, attaches the first
// `texts.size()` of them (appending when the list only grew, rebuilding
// otherwise) and enables the submenu when there is a text and `enabled`.
Result<void> apply_recents(MenuResources& resources, const RecentsPlan& plan, const std::vector<std::string>& texts,
                           bool enabled);
// The whole command: plans here, applies on the main thread through `env`,
// and calls `done` exactly once (kDropped when the main-thread work is
// discarded unrun).
void set_recents(Env& env, MenuResources& resources, FileMenuState& state, const std::string& webview,
                 std::vector<std::string> texts, bool enabled, std::function<void(Result<void>)> done);

}  // namespace app_lib::file_menu
