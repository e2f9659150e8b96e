// The application menu bar on GTK: renders the application menu of the main
// webview's menu table as a GMenu menubar with one GAction per item, and keeps
// it in step with every change of the table.
//
// Activations: custom items and the Quit item go to the menu-event handler
// with their id; the other predefined items act on the main window or the web
// view directly. Edit items have no accelerators: GTK gives accelerators the
// key before the focused widget, and Ctrl+Z/C/V/X/A must reach the page.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file_menu/accelerator.h"
#include "file_menu/menu_resources.h"
#include "shell/shell.h"

namespace app_lib::shell {

namespace {

using file_menu::MenuKind;
using file_menu::Predefined;

// A copy of one object of the tree, taken under the table lock so that GTK
// work happens without it.
struct RenderNode {
  uint64_t serial = 0;
  MenuKind kind = MenuKind::kMenuItem;
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
  std::optional<Predefined> predefined;
  std::vector<RenderNode> children;
};

RenderNode copy_tree(const file_menu::MenuNode& n) {
  RenderNode r{n.serial, n.kind, n.id, n.text, n.enabled, n.accelerator, n.predefined, {}};
  for (const auto& c : n.children) r.children.push_back(copy_tree(*c));
  return r;
}

struct Activation {
  App* app;
  std::string id;
  MenuKind kind;
  std::optional<Predefined> predefined;
};

void run_editing(App& app, const char* command) {
  if (WebKitWebView* view = app.main_web_view()) webkit_web_view_execute_editing_command(view, command);
}

void on_activate(GSimpleAction*, GVariant*, gpointer data) {
  auto* a = static_cast<Activation*>(data);
  App& app = *a->app;
  if (!a->predefined) {
    app.deliver_menu_event(a->id);
    return;
  }
  GtkWindow* window = app.main_gtk_window();
  switch (*a->predefined) {
    case Predefined::kQuit:
      app.deliver_menu_event("pl-app-quit");
      break;
    case Predefined::kCloseWindow:
      // A close request, so the page decides as for the close button.
      if (window) gtk_window_close(window);
      break;
    case Predefined::kUndo: run_editing(app, WEBKIT_EDITING_COMMAND_UNDO); break;
    case Predefined::kRedo: run_editing(app, WEBKIT_EDITING_COMMAND_REDO); break;
    case Predefined::kCut: run_editing(app, WEBKIT_EDITING_COMMAND_CUT); break;
    case Predefined::kCopy: run_editing(app, WEBKIT_EDITING_COMMAND_COPY); break;
    case Predefined::kPaste: run_editing(app, WEBKIT_EDITING_COMMAND_PASTE); break;
    case Predefined::kSelectAll: run_editing(app, WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case Predefined::kMinimize:
      if (window) gtk_window_iconify(window);
      break;
    case Predefined::kFullscreen:
      if (window) {
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
        bool full = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN);
        if (full) gtk_window_unfullscreen(window);
        else gtk_window_fullscreen(window);
      }
      break;
    case Predefined::kSeparator:
      break;
  }
}

// Undo and redo keys go to the page first, so that an editor keeps its own
// history; WebKit hands back a key event the page did not take, and only then
// does the web view undo or redo itself (it has no key binding of its own for
// that). The other edit keys need nothing here: no accelerator takes them.
gboolean on_window_key(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto* app = static_cast<App*>(data);
  guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  guint key = gdk_keyval_to_lower(event->keyval);
  const char* command = nullptr;
  if (mods == GDK_CONTROL_MASK && key == GDK_KEY_z) command = WEBKIT_EDITING_COMMAND_UNDO;
  else if ((mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && key == GDK_KEY_z) ||
           (mods == GDK_CONTROL_MASK && key == GDK_KEY_y))
    command = WEBKIT_EDITING_COMMAND_REDO;
  if (!command) return FALSE;
  static struct {
    guint32 time = 0;
    guint keyval = 0;
    guint state = 0;
    bool pending = false;
  } sent;
  if (sent.pending && sent.time == event->time && sent.keyval == event->keyval && sent.state == event->state) {
    sent.pending = false;
    run_editing(*app, command);
    return TRUE;
  }
  sent = {event->time, event->keyval, event->state, true};
  if (!gtk_window_propagate_key_event(GTK_WINDOW(widget), event)) {
    sent.pending = false;
    run_editing(*app, command);
  }
  return TRUE;
}

// GTK reads "_" in menu labels as a mnemonic marker.
std::string label_of(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// Always from a later turn of the main loop: changes are announced while the
// table is locked, and the work takes that lock again.
void later(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class MenuBarGtk {
 public:
  MenuBarGtk(App& app, std::shared_ptr<file_menu::MenuResources> resources)
      : app_(app), resources_(std::move(resources)) {}

  // Any thread; the work runs once on the main loop however many changes came.
  void schedule_rebuild() {
    if (pending_.exchange(true)) return;
    later([this] {
      pending_.store(false);
      rebuild();
    });
  }

  void set_enabled_later(uint64_t serial, bool enabled) {
    later([this, serial, enabled] {
      if (auto it = actions_.find(serial); it != actions_.end())
        g_simple_action_set_enabled(it->second, enabled ? TRUE : FALSE);
    });
  }

 private:
  void rebuild() {
    std::optional<RenderNode> bar;
    {
      auto table = resources_->lock();
      if (auto menu = table->app_menu()) bar = copy_tree(*menu);
    }
    GtkApplication* gtk_app = app_.gtk_application();
    if (!gtk_app) return;
    for (auto& [serial, action] : actions_) {
      const gchar* name = g_action_get_name(G_ACTION(action));
      std::string detailed = std::string("app.") + name;
      const gchar* none[] = {nullptr};
      gtk_application_set_accels_for_action(gtk_app, detailed.c_str(), none);
      g_action_map_remove_action(G_ACTION_MAP(gtk_app), name);
      g_object_unref(action);
    }
    actions_.clear();

    // The window reads the application's menubar model once, when it is
    // realised; later bars are put into that same model.
    GMenu* fresh = g_menu_new();
    if (bar) {
      for (const auto& top : bar->children) append(fresh, top);
    }
    g_menu_remove_all(root_);
    for (int i = 0, n = g_menu_model_get_n_items(G_MENU_MODEL(fresh)); i < n; ++i) {
      GMenuItem* item = g_menu_item_new_from_model(G_MENU_MODEL(fresh), i);
      g_menu_append_item(root_, item);
      g_object_unref(item);
    }
    g_object_unref(fresh);
  }

 public:
  // Main thread, before the main window is shown.
  void attach() {
    root_ = g_menu_new();
    gtk_application_set_menubar(app_.gtk_application(), G_MENU_MODEL(root_));
  }

 private:

  std::string add_action(const RenderNode& n, bool submenu) {
    std::string name = (submenu ? "plsub" : "plitem") + std::to_string(n.serial);
    GSimpleAction* action;
    if (submenu) {
      // The submenu's state says whether it is open; its enabled flag makes
      // the submenu item sensitive or not.
      action = g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(FALSE));
    } else {
      action = g_simple_action_new(name.c_str(), nullptr);
      auto* a = new Activation{&app_, n.id, n.kind, n.predefined};
      g_signal_connect_data(action, "activate", G_CALLBACK(on_activate), a,
                            [](gpointer p, GClosure*) { delete static_cast<Activation*>(p); }, GConnectFlags(0));
    }
    g_simple_action_set_enabled(action, n.enabled ? TRUE : FALSE);
    g_action_map_add_action(G_ACTION_MAP(app_.gtk_application()), G_ACTION(action));
    actions_[n.serial] = action;
    std::string detailed = "app." + name;
    if (!submenu && n.accelerator) {
      if (auto accel = file_menu::gtk_accelerator(*n.accelerator)) {
        const gchar* accels[] = {accel->c_str(), nullptr};
        gtk_application_set_accels_for_action(app_.gtk_application(), detailed.c_str(), accels);
      }
    }
    return detailed;
  }

  // Appends `n` to `menu`: a submenu with its children split into sections at
  // separators, or an item.
  void append(GMenu* menu, const RenderNode& n) {
    if (n.kind == MenuKind::kSubmenu || n.kind == MenuKind::kMenu) {
      GMenu* content = g_menu_new();
      GMenu* section = g_menu_new();
      for (const auto& child : n.children) {
        if (child.predefined == Predefined::kSeparator) {
          if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) {
            g_menu_append_section(content, nullptr, G_MENU_MODEL(section));
            g_object_unref(section);
            section = g_menu_new();
          }
          continue;
        }
        append(section, child);
      }
      if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
        g_menu_append_section(content, nullptr, G_MENU_MODEL(section));
      g_object_unref(section);
      GMenuItem* item = g_menu_item_new_submenu(label_of(n.text).c_str(), G_MENU_MODEL(content));
      g_menu_item_set_attribute(item, "submenu-action", "s", add_action(n, true).c_str());
      g_menu_append_item(menu, item);
      g_object_unref(item);
      g_object_unref(content);
      return;
    }
    if (n.predefined == Predefined::kSeparator) return;
    GMenuItem* item = g_menu_item_new(label_of(n.text).c_str(), add_action(n, false).c_str());
    g_menu_append_item(menu, item);
    g_object_unref(item);
  }

  App& app_;
  std::shared_ptr<file_menu::MenuResources> resources_;
  std::atomic<bool> pending_{false};
  std::map<uint64_t, GSimpleAction*> actions_;
  GMenu* root_ = nullptr;
};

}  // namespace

// Builds the default menu bar, installs it as the application menu and
// renders every later change. Main thread, once, before the setup hook.
void install_menu_bar(App& app) {
  auto resources = app.states().try_get<file_menu::MenuResources>();
  if (!resources) return;
  // Lives as long as the process, like the table that calls it.
  auto* bar = new MenuBarGtk(app, resources);
  bar->attach();
  if (GtkWindow* window = app.main_gtk_window())
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_window_key), &app);
  auto table = resources->lock();
  table->set_on_change([bar](const file_menu::MenuChange& change) {
    if (change.kind == file_menu::MenuChange::Kind::kEnabled) bar->set_enabled_later(change.serial, change.enabled);
    else bar->schedule_rebuild();
  });
  table->set_app_menu(file_menu::build_default_menu(*table, app.context().config.identity.product_name));
}

}  // namespace app_lib::shell
