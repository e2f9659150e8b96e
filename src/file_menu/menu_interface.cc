/*
 * Turns one named menu command and its JSON arguments into lookups and edits on a MenuTable, and
 * the outcome into a JSON value or an Error. Small helpers pull rids, item lists and positions out
 * of the arguments, and menu_command then resolves a rid to a node of an accepted kind before it
 * reads or changes that node. Edits go through the table's methods instead of straight to the
 * node, because those methods also report the change. Arguments are checked before an edit starts,
 * so a command that returns an error leaves the menus as they were.
 */
#include "file_menu/menu_interface.h"

#include "file_menu/accelerator.h"

namespace app_lib::file_menu {

namespace {

using json = nlohmann::json;
constexpr std::initializer_list<MenuKind> kParents = {MenuKind::kMenu, MenuKind::kSubmenu};
// A kMenu is left out, so the table lookup refuses to put one inside another menu or submenu.
constexpr std::initializer_list<MenuKind> kChildren = {MenuKind::kMenuItem, MenuKind::kSubmenu, MenuKind::kPredefined};
constexpr std::initializer_list<MenuKind> kLabelled = {MenuKind::kMenuItem, MenuKind::kSubmenu, MenuKind::kPredefined};

Error bad(const std::string& command, const std::string& key, const std::string& what) {
  return Error::invalid_argument("invalid args `" + key + "` for command `" + command + "`: " + what);
}

// Takes a plain integer or an array that starts with one: 7 and [7, "Menu"] both give 7. The kind
// in the pair is ignored here; callers pass accepted kinds to the table, which checks the stored
// node.
Result<uint32_t> rid_value(const json& v, const std::string& command, const std::string& key) {
  const json* value = &v;
  // An empty array is left as it is and fails the integer test below, so element 0 is not read
  // from it.
  if (v.is_array() && !v.empty()) value = &v[0];  // [rid, kind]
  // The range is tested on the 64-bit value before the cast; 4294967296 would otherwise wrap to 0.
  if (!value->is_number_integer() || value->get<int64_t>() < 0 || value->get<int64_t>() > UINT32_MAX)
    return bad(command, key, "expected a resource id");
  return static_cast<uint32_t>(value->get<int64_t>());
}

Result<uint32_t> rid_arg(const json& args, const std::string& command, const char* key = "rid") {
  if (!args.is_object() || !args.contains(key)) return bad(command, key, "missing");
  return rid_value(args[key], command, key);
}

// Resolves the whole list before returning, so one bad rid fails the command and nothing is
// inserted. Order and duplicates are kept, and an empty array gives an empty list, not an error.
Result<std::vector<NodePtr>> items_arg(MenuTable& table, const json& args, const std::string& command) {
  if (!args.is_object() || !args.contains("items")) return bad(command, "items", "missing");
  const json& v = args["items"];
  // [5, "MenuItem"] counts as one item, while [5, 6] and [[5, "MenuItem"], [6, "Submenu"]] count
  // as two.
  std::vector<json> list;
  // One item, as a rid or a [rid, kind] pair, or a list of them.
  if (v.is_number_integer() || (v.is_array() && v.size() == 2 && v[0].is_number_integer() && v[1].is_string()))
    list.push_back(v);
  else if (v.is_array())
    list.assign(v.begin(), v.end());
  else
    return bad(command, "items", "expected resource ids");
  std::vector<NodePtr> out;
  for (const auto& e : list) {
    auto rid = rid_value(e, command, "items");
    if (!rid.ok()) return rid.error();
    auto node = table.get(*rid, kChildren);
    if (!node.ok()) return node.error();
    out.push_back(*node);
  }
  return out;
}

// Sets no upper bound, as that depends on the parent: insert clamps a large position to the end
// and remove_at answers null.
Result<size_t> position_arg(const json& args, const std::string& command) {
  if (!args.contains("position") || !args["position"].is_number_integer() || args["position"].get<int64_t>() < 0)
    return bad(command, "position", "expected a non-negative integer");
  return static_cast<size_t>(args["position"].get<int64_t>());
}

}  // namespace

// Branch order matters: create_default takes no rid, so it must come before the shared rid
// parsing. An unknown command reaches the final "not available" error only if its rid argument is
// well formed; otherwise it gets the argument error.
Result<json> menu_command(MenuTable& table, const std::string& command, const json& args,
                          const std::string& product_name) {
  if (command == "create_default") {
    auto bar = build_default_menu(table, product_name);
    // Only the bar gets a rid here. Its descendants get theirs when "items", "get" or "remove_at"
    // hands them out through rid_for.
    return item_ref(table.add(bar), *bar);
  }
  if (command == "set_as_help_menu_for_nsapp" || command == "set_as_window_menu" ||
      command == "set_as_windows_menu_for_nsapp") {
    auto rid = rid_arg(args, command);
    if (!rid.ok()) return rid.error();
    // No kinds are passed, so any object will do, but an unknown or closed rid is still an error.
    if (auto node = table.get(*rid); !node.ok()) return node.error();
    return json(nullptr);
  }

  auto rid = rid_arg(args, command);
  if (!rid.ok()) return rid.error();

  if (command == "items" || command == "get") {
    auto parent = table.get(*rid, kParents);
    if (!parent.ok()) return parent.error();
    if (command == "get") {
      if (!args.contains("id") || !args["id"].is_string()) return bad(command, "id", "expected a string");
      // The first match wins, since insertion does not check that ids are unique.
      for (const auto& child : (*parent)->children)
        if (child->id == args["id"].get<std::string>()) return item_ref(table.rid_for(child), *child);
      return json(nullptr);
    }
    json out = json::array();
    // Reading can grow the table, because rid_for registers a child that has no rid yet. The loop
    // stays valid, as *parent is a shared pointer of its own and not a reference into the table.
    for (const auto& child : (*parent)->children) out.push_back(item_ref(table.rid_for(child), *child));
    return out;
  }
  if (command == "text" || command == "set_text") {
    auto node = table.get(*rid, kLabelled);
    if (!node.ok()) return node.error();
    if (command == "text") return json((*node)->text);
    if (!args.contains("text") || !args["text"].is_string()) return bad(command, "text", "expected a string");
    table.set_text(*node, args["text"].get<std::string>());
    return json(nullptr);
  }
  if (command == "is_enabled" || command == "set_enabled") {
    auto node = table.get(*rid, kLabelled);
    if (!node.ok()) return node.error();
    if (command == "is_enabled") return json((*node)->enabled);
    if (!args.contains("enabled") || !args["enabled"].is_boolean())
      return bad(command, "enabled", "expected a boolean");
    table.set_enabled(*node, args["enabled"].get<bool>());
    return json(nullptr);
  }
  if (command == "set_accelerator") {
    // Predefined items are refused, even one that was built with an accelerator.
    auto node = table.get(*rid, {MenuKind::kMenuItem});
    if (!node.ok()) return node.error();
    // A missing key reads as null, so both clear the accelerator.
    const json a = args.value("accelerator", json(nullptr));
    if (a.is_null()) {
      table.set_accelerator(*node, std::nullopt);
      return json(nullptr);
    }
    // The converter serves only as a test here; the string is stored as the page gave it.
    if (!a.is_string() || !gtk_accelerator(a.get<std::string>()))
      return bad(command, "accelerator", "expected an accelerator or null");
    table.set_accelerator(*node, a.get<std::string>());
    return json(nullptr);
  }
  if (command == "append" || command == "prepend" || command == "insert") {
    auto parent = table.get(*rid, kParents);
    if (!parent.ok()) return parent.error();
    auto items = items_arg(table, args, command);
    if (!items.ok()) return items.error();
    // With three children, prepend gives 0 and append gives 3; insert replaces this value below.
    size_t position = command == "prepend" ? 0 : (*parent)->children.size();
    if (command == "insert") {
      auto p = position_arg(args, command);
      if (!p.ok()) return p.error();
      position = *p;
    }
    table.insert_children(*parent, position, *items);
    return json(nullptr);
  }
  if (command == "remove") {
    auto parent = table.get(*rid, kParents);
    if (!parent.ok()) return parent.error();
    if (!args.contains("item")) return bad(command, "item", "missing");
    auto item_rid = rid_value(args["item"], command, "item");
    if (!item_rid.ok()) return item_rid.error();
    auto item = table.get(*item_rid, kChildren);
    if (!item.ok()) return item.error();
    const auto& children = (*parent)->children;
    for (size_t i = 0; i < children.size(); ++i) {
      // Compares pointers, so another node with the same id or text does not match. The loop must
      // end after the removal, which shifts the vector it walks.
      if (children[i] == *item) {
        table.remove_child_at(*parent, i);
        return json(nullptr);
      }
    }
    return Error::invalid_argument("resource id " + std::to_string(*item_rid) + " is not a child of this menu");
  }
  if (command == "remove_at") {
    auto parent = table.get(*rid, kParents);
    if (!parent.ok()) return parent.error();
    auto p = position_arg(args, command);
    if (!p.ok()) return p.error();
    // This test must come before the indexing below, which has no bounds check of its own.
    if (*p >= (*parent)->children.size()) return json(nullptr);
    // Keeps the node alive for the reply, since its parent may hold the only other reference.
    NodePtr removed = (*parent)->children[*p];
    table.remove_child_at(*parent, *p);
    return item_ref(table.rid_for(removed), *removed);
  }
  if (command == "set_as_app_menu") {
    auto menu = table.get(*rid, {MenuKind::kMenu});
    if (!menu.ok()) return menu.error();
    NodePtr previous = table.set_app_menu(*menu);
    if (!previous) return json(nullptr);
    return item_ref(table.rid_for(previous), *previous);
  }
  return Error::unavailable("plugin:menu|" + command + " is not available on this platform");
}

// Closing the same rid twice fails the second time, because the first call erased its entry.
Result<json> close_resource(MenuTable& table, const json& args) {
  auto rid = rid_arg(args, "close");
  if (!rid.ok()) return rid.error();
  if (auto closed = table.close(*rid); !closed.ok()) return closed.error();
  return json(nullptr);
}

}  // namespace app_lib::file_menu
