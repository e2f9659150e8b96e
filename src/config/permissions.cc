/*
 * Decides which plug-in commands a page may run and which URLs the opener accepts. The grant table
 * is flattened once into full addresses, and the permission check copies those into a hash set for
 * lookup. Each stage is a function-local static built on first use from the stage before it, so
 * initialisation is thread-safe and the data stays constant afterwards. The URL check stands apart
 * and relies on parse_url alone.
 */
#include "config/permissions.h"

#include <algorithm>
#include <unordered_set>

#include "core/url.h"

namespace app_lib::config {

namespace {

// Both members point at string literals, which live as long as the program.
struct PluginGrant {
  const char* plugin;
  std::vector<const char*> commands;
};

// Adding a name here is all it takes to grant it. Names are matched whole, with no wildcards, and
// the test's expected total of 111 has to change with the table.
const std::vector<PluginGrant>& grants() {
  static const std::vector<PluginGrant> g = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
               "supports_multiple_windows", "version", "app_shell_version"}},
      {"clipboard-manager", {"write_text"}},
      {"deep-link", {"get_current"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items",
                "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
                "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
                "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "set_webview_zoom",
                   "webview_position", "webview_size"}},
      {"window", {"activity_name", "available_monitors", "close", "current_monitor",
                  "cursor_position", "destroy", "get_all_windows", "inner_position", "inner_size",
                  "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
                  "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                  "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize",
                  "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
                  "scale_factor", "scene_identifier", "set_focus", "set_theme", "set_title",
                  "theme", "title", "unminimize"}},
  };
  return g;
}

}  // namespace

const std::vector<std::string>& allowed_plugin_commands() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    // The "dialog" row with "open" becomes "plugin:dialog|open". Table order is kept and
    // duplicates are not removed.
    for (const auto& g : grants())
      for (const char* c : g.commands) out.push_back(std::string("plugin:") + g.plugin + "|" + c);
    return out;
  }();
  return all;
}

bool plugin_command_permitted(const std::string& address, const std::string& window_label,
                              bool local_origin) {
  // Both calls return a reference to the same static vector; returning it by value would make
  // begin and end belong to different objects.
  static const std::unordered_set<std::string> set(allowed_plugin_commands().begin(),
                                                   allowed_plugin_commands().end());
  return local_origin && window_label == "main" && set.count(address) == 1;
}

bool opener_url_permitted(const std::string& url) {
  auto u = parse_url(url);
  if (!u) return false;
  // These schemes carry no "//host" part, so the authority test below must not apply to them.
  if (u->scheme == "mailto" || u->scheme == "tel") return true;
  // Requiring an authority turns away "https:nohost", whose scheme alone would pass.
  return (u->scheme == "http" || u->scheme == "https") && u->has_authority;
}

}  // namespace app_lib::config
