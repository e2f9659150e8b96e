/*
 * Stores menu nodes and the list that pairs rids with them, and tells a listener about edits.
 * Nodes are shared: the rid list, a parent's children and the application menu can each keep one
 * alive. The editing methods change the node first and call changed() afterwards, so the listener
 * finds the new state in place. Creating a node and registering it are separate steps, and a tree
 * can be built in full before any part of it has a rid.
 */
#include "file_menu/menu_resources.h"

#include <algorithm>

namespace app_lib::file_menu {

const char* kind_name(MenuKind kind) {
  switch (kind) {
    case MenuKind::kMenu: return "Menu";
    case MenuKind::kMenuItem: return "MenuItem";
    case MenuKind::kSubmenu: return "Submenu";
    case MenuKind::kPredefined: return "Predefined";
  }
  return "";
}

nlohmann::json item_ref(uint32_t rid, const MenuNode& node) {
  return nlohmann::json::array({rid, node.id, kind_name(node.kind)});
}

// Does not look for an existing entry, so adding a node twice gives it two rids; rid_for avoids
// that. Numbers are not reused after a close.
uint32_t MenuTable::add(NodePtr node) {
  uint32_t rid = next_rid_++;
  resources_.emplace_back(rid, std::move(node));
  return rid;
}

// Matches by pointer. If a node's only rid was closed, the next call registers it again under a
// new number.
uint32_t MenuTable::rid_for(const NodePtr& node) {
  for (const auto& [rid, n] : resources_)
    if (n == node) return rid;
  return add(node);
}

// An unknown rid and a wrong kind give different errors. For a MenuItem at rid 5 where a parent is
// wanted, the message reads "resource id 5 is a MenuItem, not a Menu or Submenu".
Result<NodePtr> MenuTable::get(uint32_t rid, std::initializer_list<MenuKind> kinds) const {
  for (const auto& [r, node] : resources_) {
    if (r != rid) continue;
    // The returned pointer shares ownership, so the node outlives a later close of its rid.
    if (kinds.size() == 0 || std::find(kinds.begin(), kinds.end(), node->kind) != kinds.end()) return node;
    std::string wanted;
    for (MenuKind k : kinds) wanted += std::string(wanted.empty() ? "" : " or ") + kind_name(k);
    return Error::invalid_argument("resource id " + std::to_string(rid) + " is a " + kind_name(node->kind) +
                                   ", not a " + wanted);
  }
  return Error::not_found("resource id " + std::to_string(rid) + " not found");
}

Result<void> MenuTable::close(uint32_t rid) {
  auto it = std::find_if(resources_.begin(), resources_.end(), [rid](const auto& e) { return e.first == rid; });
  if (it == resources_.end()) return Error::not_found("resource id " + std::to_string(rid) + " not found");
  resources_.erase(it);
  return Ok();
}

// Gives the order of registration, since add appends and close erases in place.
std::vector<uint32_t> MenuTable::rids() const {
  std::vector<uint32_t> out;
  for (const auto& [rid, node] : resources_) out.push_back(rid);
  return out;
}

// The node has a serial, which change reports use to name it, but no rid until add or rid_for sees
// it.
NodePtr MenuTable::make_node(MenuKind kind, std::string id, std::string text, bool enabled) {
  auto n = std::make_shared<MenuNode>();
  n->serial = next_serial_++;
  n->kind = kind;
  n->id = std::move(id);
  n->text = std::move(text);
  n->enabled = enabled;
  return n;
}

NodePtr MenuTable::make_predefined(Predefined which, std::string text) {
  // The counter advances even when the caller then replaces the id, as build_default_menu does for
  // Quit.
  auto n = make_node(MenuKind::kPredefined, "predefined-" + std::to_string(next_predefined_id_++), std::move(text));
  n->predefined = which;
  return n;
}

void MenuTable::set_text(const NodePtr& node, std::string text) {
  node->text = std::move(text);
  // MenuChange has no field for text, so a new label goes out as a structure change and must be
  // read from the node.
  changed({MenuChange::Kind::kStructure, node->serial, node->enabled});
}

void MenuTable::set_enabled(const NodePtr& node, bool enabled) {
  node->enabled = enabled;
  // Sent even when the value is the same as before.
  changed({MenuChange::Kind::kEnabled, node->serial, enabled});
}

void MenuTable::set_accelerator(const NodePtr& node, std::optional<std::string> accelerator) {
  node->accelerator = std::move(accelerator);
  changed({MenuChange::Kind::kStructure, node->serial, node->enabled});
}

void MenuTable::insert_children(const NodePtr& parent, size_t position, const std::vector<NodePtr>& items) {
  // An iterator past the end would be undefined behaviour, so position 10 in a list of three
  // becomes 3. The items go in as one block: [a, b] at 0 before [c] gives [a, b, c].
  position = std::min(position, parent->children.size());
  parent->children.insert(parent->children.begin() + static_cast<long>(position), items.begin(), items.end());
  changed({MenuChange::Kind::kStructure, parent->serial, parent->enabled});
}

void MenuTable::remove_child_at(const NodePtr& parent, size_t position) {
  // Out of range means no edit and also no change report.
  if (position >= parent->children.size()) return;
  parent->children.erase(parent->children.begin() + static_cast<long>(position));
  changed({MenuChange::Kind::kStructure, parent->serial, parent->enabled});
}

NodePtr MenuTable::set_app_menu(NodePtr menu) {
  NodePtr previous = std::move(app_menu_);
  app_menu_ = std::move(menu);
  // Serial 0 can stand for "no menu" because make_node starts counting at 1.
  changed({MenuChange::Kind::kStructure, app_menu_ ? app_menu_->serial : 0, true});
  return previous;
}

NodePtr build_default_menu(MenuTable& t, const std::string& product_name) {
  // Fills children directly instead of through insert_children, so building the bar sends no
  // change reports.
  auto submenu = [&t](const std::string& title, std::vector<NodePtr> items) {
    auto s = t.make_node(MenuKind::kSubmenu, "", title);
    s->children = std::move(items);
    return s;
  };
  auto item = [&t](Predefined which, const std::string& text) { return t.make_predefined(which, text); };

  // The page looks for Quit in the first menu, as it would in the
  // application menu other desktops have; the item carries the host's quit id.
  auto quit = item(Predefined::kQuit, "Quit " + product_name);
  quit->id = "pl-app-quit";
  quit->accelerator = "CmdOrCtrl+Q";

  auto bar = t.make_node(MenuKind::kMenu, "", "");
  // Each call to item makes a node of its own, so the two Close Window entries have separate
  // serials and ids and are enabled or disabled independently.
  bar->children = {
      submenu(product_name, {quit}),
      submenu("File", {item(Predefined::kCloseWindow, "Close Window")}),
      submenu("Edit", {item(Predefined::kUndo, "Undo"), item(Predefined::kRedo, "Redo"),
                       item(Predefined::kSeparator, ""), item(Predefined::kCut, "Cut"),
                       item(Predefined::kCopy, "Copy"), item(Predefined::kPaste, "Paste"),
                       item(Predefined::kSelectAll, "Select All")}),
      submenu("View", {item(Predefined::kFullscreen, "Toggle Full Screen")}),
      submenu("Window", {item(Predefined::kMinimize, "Minimize"), item(Predefined::kCloseWindow, "Close Window")}),
      submenu("Help", {}),
  };
  return bar;
}

}  // namespace app_lib::file_menu
