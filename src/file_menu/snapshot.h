#pragma once

// The record of an installed menu that the host retains for a reloaded page.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace app_lib::file_menu {

// The options an item was created with, so a reloaded page can check that its
// own definition still matches.
struct ItemOptions {
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;  // JSON null when absent
};

struct ItemHandle {
  uint32_t rid = 0;
  std::string id;
  std::string text;
  std::optional<ItemOptions> options;  // omitted from the JSON when absent
};

struct MenuSnapshot {
  std::vector<ItemHandle> items;  // one per custom item of the installed menu
  ItemHandle recent;              // the "Open Recent" submenu
  uint32_t attached_recent_count = 0;
};

// Decodes a snapshot argument; the error names the field.
Result<MenuSnapshot> decode_snapshot(const nlohmann::json& value);
nlohmann::json encode_snapshot(const MenuSnapshot& snapshot);

}  // namespace app_lib::file_menu
