#pragma once

// Native menu objects of the main webview: a table of menus, items, submenus
// and predefined items addressed by unsigned 32-bit resource ids (rid). The
// page creates objects through the file_menu_ commands and reads or changes
// them through the shell's menu interface; both work on this one table.
//
// A rid is only a handle: closing it forgets the handle, while an object that
// a menu still holds stays in that menu (the installed application menu holds
// its whole tree). The table persists across page reloads, so a reloaded page
// can adopt the objects of the installed menu by rid.
//
// The shell renders the application menu from here and is told of every
// change. Lock order: this table, then FileMenuState.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace app_lib::file_menu {

enum class MenuKind { kMenu, kMenuItem, kSubmenu, kPredefined };
const char* kind_name(MenuKind kind);  // "Menu", "MenuItem", "Submenu", "Predefined"

// The predefined items the shell can perform itself.
enum class Predefined {
  kSeparator,
  kCloseWindow,
  kQuit,
  kUndo,
  kRedo,
  kCut,
  kCopy,
  kPaste,
  kSelectAll,
  kMinimize,
  kFullscreen,
};

struct MenuNode {
  uint64_t serial = 0;  // unique for the life of the process
  MenuKind kind = MenuKind::kMenuItem;
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
  std::optional<Predefined> predefined;
  std::vector<std::shared_ptr<MenuNode>> children;  // menus and submenus only
};
using NodePtr = std::shared_ptr<MenuNode>;

// What the shell hears: the tree of the application menu changed (rebuild),
// or only the enabled state of one object.
struct MenuChange {
  enum class Kind { kStructure, kEnabled } kind = Kind::kStructure;
  uint64_t serial = 0;
  bool enabled = true;
};

// [rid, id, kind] as the page sees an object.
nlohmann::json item_ref(uint32_t rid, const MenuNode& node);

// The operations. Not thread-safe: reach it through MenuResources::lock().
class MenuTable {
 public:
  // Registers a new object; returns its rid.
  uint32_t add(NodePtr node);
  // The rid already naming `node`, else a new one.
  uint32_t rid_for(const NodePtr& node);
  // The live object of a rid whose kind is one of `kinds` (all kinds when empty).
  Result<NodePtr> get(uint32_t rid, std::initializer_list<MenuKind> kinds = {}) const;
  // Forgets a rid. Unknown rids fail.
  Result<void> close(uint32_t rid);
  // Every rid of a menu object.
  std::vector<uint32_t> rids() const;

  NodePtr make_node(MenuKind kind, std::string id, std::string text, bool enabled = true);
  NodePtr make_predefined(Predefined which, std::string text = {});

  // Changes that the shell must render.
  void set_text(const NodePtr& node, std::string text);
  void set_enabled(const NodePtr& node, bool enabled);
  void set_accelerator(const NodePtr& node, std::optional<std::string> accelerator);
  void insert_children(const NodePtr& parent, size_t position, const std::vector<NodePtr>& items);
  void remove_child_at(const NodePtr& parent, size_t position);

  // The application menu (nothing before the first install).
  NodePtr app_menu() const { return app_menu_; }
  // Makes `menu` the application menu; returns the one it replaces.
  NodePtr set_app_menu(NodePtr menu);

  void set_on_change(std::function<void(const MenuChange&)> f) { on_change_ = std::move(f); }

 private:
  void changed(MenuChange change) {
    if (on_change_) on_change_(change);
  }

  std::vector<std::pair<uint32_t, NodePtr>> resources_;
  NodePtr app_menu_;
  uint32_t next_rid_ = 1;
  uint64_t next_serial_ = 1;
  uint64_t next_predefined_id_ = 1;
  std::function<void(const MenuChange&)> on_change_;
};

// The managed state holding the main webview's table.
class MenuResources {
 public:
  class Locked {
   public:
    explicit Locked(MenuResources& r) : lock_(r.mu_), table_(r.table_) {}
    MenuTable* operator->() { return &table_; }
    MenuTable& operator*() { return table_; }

   private:
    std::unique_lock<std::mutex> lock_;
    MenuTable& table_;
  };
  Locked lock() { return Locked(*this); }

 private:
  std::mutex mu_;
  MenuTable table_;
};

// Builds the Linux default menu bar: "Pellimar" (Quit Pellimar, Ctrl+Q),
// File (Close Window), Edit (Undo, Redo, Cut, Copy, Paste, Select All, without
// accelerators, so the web view keeps those keys), View (Toggle Full Screen),
// Window (Minimize, Close Window) and Help (empty). Nothing is registered in
// the table.
NodePtr build_default_menu(MenuTable& table, const std::string& product_name);

}  // namespace app_lib::file_menu
