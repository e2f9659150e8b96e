#pragma once

// The desktop application shell over GTK 3 and WebKitGTK 4.1: an application
// builder (plug-ins, URL schemes, managed state by type, handlers, setup hook,
// command router) and the running application. This header carries no GTK
// types; everything platform-specific stays in the .cc files of this folder.

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "assets/asset_bundle.h"
#include "config/app_config.h"
#include "core/app_handle.h"
#include "core/env.h"
#include "core/result.h"
#include "core/state_map.h"
#include "ipc/router.h"
#include "shell/page_listeners.h"

// Opaque here; the GTK files of this folder see the real types.
struct _GtkApplication;
struct _GtkWindow;
struct _WebKitWebView;

namespace app_lib::shell {

class App;

// One request of a custom URL scheme. Answer it exactly once through
// `respond`, from any thread.
struct SchemeRequest {
  std::string uri;
  std::string path;   // without query and fragment
  std::string method;
  std::string webview;
};
struct SchemeResponse {
  int status = 200;
  std::string content_type = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
using SchemeResponder = std::function<void(SchemeResponse)>;
using SchemeHandler = std::function<void(App&, const SchemeRequest&, SchemeResponder)>;

using PluginCommand = std::function<void(App&, const nlohmann::json& args, Reply reply)>;

struct Plugin {
  std::string name;
  // Run in the main webview's top frame before any page script.
  std::vector<std::string> init_scripts;
  std::map<std::string, PluginCommand> commands;
  // Navigation hook: false cancels the navigation.
  std::function<bool(App&, const std::string& url)> on_navigation;
};

enum class RunEventKind { kReady, kOpened, kExitRequested, kExit };
struct RunEvent {
  RunEventKind kind;
  std::vector<std::string> urls;  // kOpened: file:// and other URIs
};

enum class PageLoadEvent { kStarted, kFinished };
struct WindowEvent {
  enum class Kind { kCloseRequested, kDestroyed, kMoved, kResized, kFocused };
  Kind kind;
  // A close-request handler sets this to keep the window open.
  bool prevent_close = false;
};

struct Context {
  config::AppConfig config;
  const assets::AssetBundle* bundle = nullptr;
};

struct LaunchOptions {
  bool automation = false;   // --automation: driven by WebKitWebDriver
  std::vector<std::string> files;  // paths and URIs given on the command line
  std::vector<std::string> argv;   // the original command line, for restart
};

class Builder {
 public:
  Builder();
  ~Builder();

  Builder& plugin(Plugin plugin);
  Builder& register_uri_scheme(const std::string& scheme, SchemeHandler handler);
  template <typename T>
  Builder& manage(std::shared_ptr<T> state) {
    states_.manage<T>(std::move(state));
    return *this;
  }
  Builder& on_page_load(std::function<void(App&, const std::string& webview, PageLoadEvent)> f);
  Builder& on_window_event(std::function<void(App&, const std::string& window, WindowEvent&)> f);
  Builder& on_menu_event(std::function<void(App&, const std::string& id)> f);
  Builder& setup(std::function<void(App&)> f);
  // The router is made once the application exists (it needs the Env and the
  // launch token).
  Builder& invoke_handler(std::function<void(Router&)> register_commands);

  // REQUIRES: called once, on the main thread.
  Result<std::unique_ptr<App>> build(Context context, LaunchOptions options);

 private:
  friend class App;
  struct Parts;
  std::unique_ptr<Parts> parts_;
  StateMap states_;
};

class App : public AppHandle {
 public:
  ~App() override;

  // Runs the main loop until exit; returns the exit code. Never returns after
  // `restart`.
  int run(std::function<void(App&, RunEvent&)> on_run_event);

  // AppHandle
  void exit(int code) override;
  void restart() override;
  void emit(const std::string& event, const nlohmann::json& payload) override;
  void emit_text(const std::string& event, const std::string& payload_json) override;
  void send_channel(uint64_t channel_id, const nlohmann::json& message) override;
  std::string config_dir() override;
  std::string version() override;
  StateMap& states() override;

  Env& env();
  const Context& context() const;

  // The executable's path at launch. An update renames new bytes over it, so
  // restarting runs this path, not the process's own (now replaced) image.
  const std::string& executable_path() const;
  // When the run loop ends, start the executable again instead of returning.
  void restart_after_exit();
  // Adds a plug-in after the build (its init scripts apply from the next load).
  Result<void> register_plugin(Plugin plugin);
  // Main-thread only. False when there is no main window.
  bool show_main_window();
  // Main-thread only; each is false when there is no main window.
  bool set_main_webview_zoom(double factor);
  // "light", "dark", or empty to follow the system.
  bool set_main_window_theme(const std::string& theme);
  bool focus_main_window();
  // Runs `task` on the main thread (any thread may call).
  void run_on_main_thread(Task task);

  // Native handles for the GTK code of this folder; nullptr when absent.
  // Main thread.
  _GtkApplication* gtk_application();
  _GtkWindow* main_gtk_window();
  _WebKitWebView* main_web_view();
  // Hands a native menu activation to the menu-event handler. Main thread.
  void deliver_menu_event(const std::string& id);
  // What the main webview's current page listens to (event plug-in).
  PageListeners& page_listeners();

 // The platform part; public only so the GTK callbacks in app_gtk.cc can reach it.
  struct Impl;

 private:
  friend class Builder;
  App();
  std::unique_ptr<Impl> impl_;
};

// Parses argv: strips the shell's own flags, keeps the files.
LaunchOptions parse_launch_options(int argc, char** argv);

}  // namespace app_lib::shell
