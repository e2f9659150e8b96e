// Host start-up: assembles the application on the shell in a fixed order and
// hands the main thread to the run loop.

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "assets/asset_bundle.h"
#include "config/app_config.h"
#include "core/log.h"
#include "file_menu/file_menu_state.h"
#include "html_frame/html_frames.h"
#include "image_assets/image_assets.h"
#include "lib/command_table.h"
#include "lib/init_scripts.h"
#include "lib/launch_note.h"
#include "lib/open_files.h"
#include "navigation_guard/navigation_guard.h"
#include "quit/quit_state.h"
#include "shell/plugins_gtk.h"
#include "shell/shell.h"
#include "sync/sidecar_state.h"
#include "watcher/watcher_registry.h"
#include "window_state/frame_cache.h"

namespace app_lib::assets {
extern const AssetTable kEmbeddedAssets;
}

namespace app_lib {

namespace {

// Ends the process with status 101 and never returns, so callers go on below it as if their step
// had succeeded.
[[noreturn]] void fail_start(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(101);
}

// Creates the configuration on its own thread with an 8 MiB stack, as the
// shell's context creation needs a deep stack for the policy and bundle setup.
shell::Context create_context_on_thread() {
  // Lives on this function's stack and is filled by the new thread; it is read only after
  // pthread_join, which both keeps it alive long enough and makes the writes visible.
  struct Job {
    std::optional<shell::Context> context;
    std::string error;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        pthread_setname_np(pthread_self(), "context-create");
        // An exception leaving a thread's start function would end the process, so its text is
        // carried back to the caller.
        try {
          // Static because the context keeps a pointer to the bundle long after this thread has
          // ended.
          static const assets::AssetBundle bundle(assets::kEmbeddedAssets);
          j->context = shell::Context{config::build_app_config(), &bundle};
        } catch (const std::exception& e) {
          j->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns the error number instead of setting errno. The check comes before the
  // join, as a failed call leaves no thread to join.
  if (rc != 0) fail_start(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.context) fail_start("failed to create the application context: " + job.error);
  return std::move(*job.context);
}

// Turns file URLs into paths by dropping what stands before the first slash after the scheme and
// decoding percent escapes. With "localhost/a%20b.md" left after the scheme, the slash is at 9 and
// hex 20 gives 32, a space, so the path is "/a b.md". A URL without that slash adds nothing.
std::vector<std::string> opened_urls_to_paths(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  for (const auto& u : urls) {
    // Only files: a pellimar: link is the deep-link intake's, never a path.
    if (u.rfind("file://", 0) == 0) {
      std::string path;
      const std::string rest = u.substr(7);
      size_t slash = rest.find('/');
      if (slash == std::string::npos) continue;
      for (size_t i = slash; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size()) {
          path += static_cast<char>(std::strtol(rest.substr(i + 1, 2).c_str(), nullptr, 16));
          i += 2;
        } else {
          path += rest[i];
        }
      }
      out.push_back(path);
    }
  }
  return out;
}

// Queues first and emits only when the page is ready; the emit then sends whatever the queue
// holds. Otherwise the paths wait there until take_pending() is called for the page.
void deliver_opened_paths(shell::App& app, std::vector<std::string> paths) {
  if (paths.empty()) return;
  auto& state = app.states().get<OpenFilesState>();
  if (state.push(std::move(paths))) app.emit("file:open", state.take_pending());
}

// Acts on a started load of the main webview alone, so loads elsewhere cannot reset its state.
// Clearing the ready flag here makes files opened during a reload wait for the new page.
void on_page_load_hook(shell::App& app, const std::string& webview, shell::PageLoadEvent event) {
  if (webview != "main" || event != shell::PageLoadEvent::kStarted) return;
  app.states().get<file_menu::FileMenuState>().detach_page();
  app.states().get<quit::QuitState>().reset_close_guard();
  app.states().get<OpenFilesState>().mark_not_ready();
}

void on_window_event_hook(shell::App&, const std::string&, shell::WindowEvent&) {}

void on_menu_event_hook(shell::App& app, const std::string& id) {
  // Quit is handled here and has to return, or its id would also reach the file menu.
  if (id == "pl-app-quit") {
    app.exit(0);
    return;
  }
  app.states().get<file_menu::FileMenuState>().dispatch(id.c_str());
}

void setup_hook(shell::App& app) {
  if (auto note = app.states().get<StartupAfterUpdateState>().take())
    log::warn("app_lib", note->message);
  if (!app.show_main_window()) {
    log::warn("app_lib", "[app] no main window to show");
  }
}

void on_run_event(shell::App& app, shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEventKind::kOpened:
      deliver_opened_paths(app, opened_urls_to_paths(event.urls));
      break;
    case shell::RunEventKind::kExit:
      app.states().get<sync::SidecarState>().shutdown();
      break;
    default:
      break;
  }
}

// serve() is given csp_for so that the policy header can be built from the hashes it passes back.
// A path it cannot serve is answered with 404.
shell::SchemeHandler app_page_server() {
  return [](shell::App& app, const shell::SchemeRequest& req, shell::SchemeResponder respond) {
    const shell::Context& ctx = app.context();
    auto csp_for = [&ctx](const std::vector<std::string>& hashes) {
      return config::csp_header(ctx.config.csp, hashes);
    };
    auto served = assets::serve(*ctx.bundle, req.path, csp_for);
    if (!served) {
      respond({404, "text/plain", {}, "not found"});
      return;
    }
    shell::SchemeResponse response{200, served->content_type, {}, std::move(served->body)};
    if (served->csp) response.headers.emplace_back("Content-Security-Policy", *served->csp);
    // no-cache still permits storing, but a stored copy has to be revalidated before it is used
    // again.
    response.headers.emplace_back("Cache-Control", "no-cache");
    respond(std::move(response));
  };
}

shell::SchemeHandler not_served_yet() {
  return [](shell::App&, const shell::SchemeRequest&, shell::SchemeResponder respond) {
    respond({404, "text/plain", {}, "not found"});
  };
}

}  // namespace

// Order matters here: the builder gets its plugins, schemes, states and hooks first, then the
// context is made, and only a successful build leads to the run loop, whose result becomes the
// exit status.
int run(int argc, char** argv) {
  shell::LaunchOptions options = shell::parse_launch_options(argc, argv);
  // Only the exact value debug changes the level. getenv returns null for an unset variable, so
  // that is tested before strcmp.
  if (const char* level = std::getenv("PELLIMAR_LOG"); level && std::strcmp(level, "debug") == 0)
    log::set_max_level(log::Level::kDebug);

  shell::Builder builder;
  // One object with two users: the navigation plugin below, whose lambda keeps it alive while
  // passing a raw pointer, and the managed states further down.
  auto html_frames = std::make_shared<html_frame::HtmlFrames>();
  builder.plugin(shell::dialog_plugin())
      .plugin(shell::deep_link_plugin())
      .plugin(shell::opener_plugin())
      .plugin(shell::clipboard_plugin())
      .plugin(shell::Plugin{"navigation-guard", {}, {},
                            [html_frames](shell::App&, const std::string& url) {
                              return navigation_guard::on_navigation(url, html_frames.get());
                            }})
      .plugin(shell::Plugin{"pl-platform", {platform_init_script("__PL_IS_WINDOWS__", false)}, {}, nullptr})
      .plugin(shell::updater_plugin())
      .plugin(shell::app_plugin());

  builder.register_uri_scheme(navigation_guard::kAppScheme, app_page_server());
  builder.register_uri_scheme("plframe", not_served_yet());
  builder.manage(std::make_shared<image_assets::ImageAssets>());
  builder.register_uri_scheme("asset", not_served_yet());

  builder.manage(std::make_shared<watcher::WatcherRegistry>())
      .manage(html_frames)
      .manage(std::make_shared<OpenFilesState>())
      .manage(std::make_shared<quit::QuitState>())
      .manage(std::make_shared<file_menu::FileMenuState>());
  builder.on_page_load(on_page_load_hook).on_window_event(on_window_event_hook).on_menu_event(on_menu_event_hook);
  builder.manage(std::make_shared<window_state::MainWindowFrameCache>())
      .manage(std::make_shared<sync::SidecarState>());
  builder.setup(setup_hook).invoke_handler(register_commands);

  shell::Context context = create_context_on_thread();
  // setup_hook takes its note from this state, so it has to be in place before the build, even
  // with nothing to report.
  builder.manage(std::make_shared<StartupAfterUpdateState>(std::nullopt));
  auto app = builder.build(std::move(context), std::move(options));
  if (!app.ok()) fail_start("error while building the application: " + app.error().detail());

  if (auto r = app.value()->register_plugin(shell::Plugin{"deliberate-exit", {}, {}, nullptr}); !r.ok())
    fail_start("error while registering the deliberate-exit plugin: " + r.error().detail());

  return app.value()->run(on_run_event);
}

}  // namespace app_lib

int main(int argc, char** argv) { return app_lib::run(argc, argv); }
