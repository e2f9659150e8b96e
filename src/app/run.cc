// Host start-up: assembles the application on the shell in a fixed order and
// hands the main thread to the run loop.

#include <pthread.h>
#include <unistd.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "assets/asset_bundle.h"
#include "config/app_config.h"
#include "core/log.h"
#include "deliberate_exit/deliberate_exit.h"
#include "file_menu/file_menu_state.h"
#include "file_menu/menu_resources.h"
#include "fs/export_file.h"
#include "html_frame/frame_server.h"
#include "html_frame/html_frames.h"
#include "image_assets/image_assets.h"
#include "app/command_table.h"
#include "ipc/init_scripts.h"
#include "update_marker/launch_note.h"
#include "app/open_files.h"
#include "md_default/md_default.h"
#include "navigation_guard/navigation_guard.h"
#include "quit/quit.h"
#include "quit/quit_state.h"
#include "release_log/rotating_log.h"
#include "shell/git_posix.h"
#include "shell/main_window_gtk.h"
#include "shell/md_default_gio.h"
#include "shell/page_plugins_gtk.h"
#include "shell/plugins_gtk.h"
#include "shell/shell.h"
#include "shell/volumes_posix.h"
#include "sync/sidecar_state.h"
#include "update_marker/update_marker.h"
#include "shell/watch_inotify_posix.h"
#include "watcher/watcher_registry.h"
#include "window_state/frame_cache.h"
#include "window_state/window_state.h"

namespace app_lib::assets {
extern const AssetTable kEmbeddedAssets;
}

namespace app_lib {

namespace {

// Ends the process with status 101 after one line on stderr. std::exit runs static destructors but
// does not unwind the stack, so the locals of run() are not destroyed on this path.
[[noreturn]] void fail_start(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(101);
}

// Creates the configuration on its own thread with an 8 MiB stack, as the
// shell's context creation needs a deep stack for the policy and bundle setup.
shell::Context create_context_on_thread() {
  // Lives on the caller's stack and is shared with the thread without a lock: the thread alone
  // writes it, and the caller reads it only after pthread_join.
  struct Job {
    std::optional<shell::Context> context;
    std::string error;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer pthread_create wants, so the
  // job travels through the void* argument.
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        pthread_setname_np(pthread_self(), "context-create");
        // An exception that left the thread function would terminate the process, so its text is
        // carried back in the job and reported by the caller.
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
  // pthread_create returns its error number instead of setting errno. The check comes before the
  // join because thread holds no valid id when creation failed.
  if (rc != 0) fail_start(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  // An empty context is the sign of failure; error only supplies the wording.
  if (!job.context) fail_start("failed to create the application context: " + job.error);
  return std::move(*job.context);
}

// The paths go into OpenFilesState first, and its answer decides whether the page is told now.
// What is emitted is the state's pending list, not the argument, which has been moved from by
// then.
void deliver_opened_paths(shell::App& app, std::vector<std::string> paths) {
  if (paths.empty()) return;
  auto& state = app.states().get<OpenFilesState>();
  if (state.push(std::move(paths))) app.emit("file:open", state.take_pending());
}

// A new document starting in the main webview knows nothing of what its predecessor set up, so the
// menu, the close guard and the file-opening state all drop their ties to the old page. Other
// webviews and later load events leave them alone.
void on_page_load_hook(shell::App& app, const std::string& webview, shell::PageLoadEvent event) {
  if (webview != "main" || event != shell::PageLoadEvent::kStarted) return;
  app.states().get<file_menu::FileMenuState>().detach_page();
  app.states().get<quit::QuitState>().reset_close_guard();
  app.states().get<OpenFilesState>().mark_not_ready();
}

// Null until run() stores the built application. The restart handler is created earlier than that,
// so it reads the slot at call time and has to expect null.
shell::App*& running_app_slot() {
  static shell::App* app = nullptr;
  return app;
}
shell::App* running_app() { return running_app_slot(); }

// The quit protocol's and the frame persistence's view of the one
// application; made on first use, kept for the process.
const std::shared_ptr<quit::QuitHost>& quit_host(shell::App& app) {
  // The initialiser runs once, so the app passed by later calls has no influence on the host.
  static const std::shared_ptr<quit::QuitHost> host =
      shell::make_quit_host(app, app.states().try_get<quit::QuitState>());
  return host;
}

// The port is kept between calls, while the context around it is put together anew each time. The
// frame cache must already be managed; run() does that before the build, ahead of the hooks that
// come here.
window_state::FrameContext frame_context(shell::App& app) {
  static const std::unique_ptr<window_state::MainWindowPort> port = shell::make_main_window_port(app);
  return window_state::FrameContext{app.env(), app, *port, app.states().get<window_state::MainWindowFrameCache>()};
}

// Frame persistence sees the event first, then the close protocol decides on a close request. The
// event is taken by reference because the decision goes back to the shell in prevent_close.
void on_window_event_hook(shell::App& app, const std::string& window, shell::WindowEvent& event) {
  if (window != "main") return;
  using Kind = shell::WindowEvent::Kind;
  auto ctx = frame_context(app);
  switch (event.kind) {
    case Kind::kMoved: window_state::on_run_event(ctx, window_state::FrameEvent::kMoved); break;
    case Kind::kResized: window_state::on_run_event(ctx, window_state::FrameEvent::kResized); break;
    case Kind::kCloseRequested: window_state::on_run_event(ctx, window_state::FrameEvent::kCloseRequested); break;
    case Kind::kDestroyed: window_state::on_run_event(ctx, window_state::FrameEvent::kDestroyed); break;
    default: break;
  }
  if (event.kind != Kind::kCloseRequested) return;
  // Noted before the listener check, so the quit protocol learns of the request whether or not a
  // page gets to decide.
  quit::note_close_requested(quit_host(app));
  // A page that listens decides, and destroys the window itself when it lets
  // the close through; without a listener (a page that has not booted, or has
  // crashed) the window closes at once.
  if (app.page_listeners().has(shell::kCloseRequestedEvent)) {
    event.prevent_close = true;
    app.emit(shell::kCloseRequestedEvent, nullptr);
  }
}

void on_menu_event_hook(shell::App& app, const std::string& id) {
  // Quit takes the same close protocol as other quit requests instead of ending the loop directly;
  // the remaining ids belong to the file menu.
  if (id == "pl-app-quit") {
    quit::request_quit(quit_host(app));
    return;
  }
  app.states().get<file_menu::FileMenuState>().dispatch(id);
}

// Needs StartupAfterUpdateState, which run() manages only after the build has returned, so this
// hook has to run later than that. The log is attached first so that the note's warning can reach
// it.
void setup_hook(shell::App& app) {
  if (auto attached = release_log::attach(app.env(), app.context().config.identity.identifier); !attached.ok())
    std::fprintf(stderr, "[app] release log plugin failed to initialize (continuing without it): %s\n",
                 attached.error().detail().c_str());
  // Stays false when there is no note, and the window is then restored as after an ordinary start.
  bool after_applied_update = false;
  if (auto note = app.states().get<StartupAfterUpdateState>().take()) {
    log::warn("app_lib", note->message);
    after_applied_update = note->after_applied_update;
  }
  auto ctx = frame_context(app);
  window_state::restore_main_window(ctx, after_applied_update);
}

void on_run_event(shell::App& app, shell::RunEvent& event) {
  // On exit the frame event goes out before the sidecar shutdown and the exit record below.
  if (event.kind == shell::RunEventKind::kExit) {
    auto ctx = frame_context(app);
    window_state::on_run_event(ctx, window_state::FrameEvent::kExit);
  }
  switch (event.kind) {
    case shell::RunEventKind::kOpened:
      // An empty conversion result is harmless here, as deliver_opened_paths returns early without
      // touching the state.
      deliver_opened_paths(app, opened_urls_to_paths(event.urls));
      break;
    case shell::RunEventKind::kExit:
      app.states().get<sync::SidecarState>().shutdown();
      // Comes last, so the record is written only once the sidecar shutdown has returned. The next
      // launch picks it up through take_deliberate_exit in run().
      deliberate_exit::record_deliberate_exit(app.env(), app);
      break;
    default:
      break;
  }
}

// Captures nothing and finds the bundle through app.context() on each request, which lets run()
// register it before the context exists.
shell::SchemeHandler app_page_server() {
  return [](shell::App& app, const shell::SchemeRequest& req, shell::SchemeResponder respond) {
    const shell::Context& ctx = app.context();
    // Capturing ctx by reference is sound because serve calls this before it returns, and only for
    // a path ending in .html.
    auto csp_for = [&ctx](const std::vector<std::string>& hashes) {
      return config::csp_header(ctx.config.csp, hashes);
    };
    auto served = assets::serve(*ctx.bundle, req.path, csp_for);
    // An unknown path normally still answers 200 with the boot page. The 404 is left for a bundle
    // without /index.html or a file that does not decompress.
    if (!served) {
      respond({404, "text/plain", {}, "not found"});
      return;
    }
    shell::SchemeResponse response{200, served->content_type, {}, std::move(served->body)};
    if (served->csp) response.headers.emplace_back("Content-Security-Policy", *served->csp);
    // no-cache permits storing but demands revalidation before reuse, so a copy from an earlier
    // program does not hide the current bundle.
    response.headers.emplace_back("Cache-Control", "no-cache");
    respond(std::move(response));
  };
}

shell::SchemeResponse to_shell_response(image_assets::SchemeAnswer answer) {
  shell::SchemeResponse out{answer.status, "text/plain", {}, std::move(answer.body)};
  for (auto& [name, value] : answer.headers) {
    // The shell keeps the content type in a field of its own, so that header is lifted out of the
    // list. Header names ignore case: "content-type: image/png" sets content_type to image/png and
    // is not repeated among the headers. Without such a header the type stays text/plain.
    if (strcasecmp(name.c_str(), "Content-Type") == 0) out.content_type = std::move(value);
    else out.headers.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

// Preview frames: documents once, the spent page, neighbour images.
shell::SchemeHandler frame_server(std::shared_ptr<html_frame::HtmlFrames> frames) {
  // Holding the shared_ptr by value keeps the frames alive for as long as the handler exists.
  return [frames](shell::App& app, const shell::SchemeRequest& req, shell::SchemeResponder respond) {
    html_frame::handle_frame_request(app.env(), frames, {req.uri, req.method, req.webview},
                                     [respond](image_assets::SchemeAnswer answer) {
                                       // respond is copied into the callback, so the answer can
                                       // still be delivered after the handler has returned.
                                       respond(to_shell_response(std::move(answer)));
                                     });
  };
}

// Granted local images for the page.
shell::SchemeHandler asset_server(std::shared_ptr<image_assets::ImageAssets> assets) {
  // Differs from the frame server in also passing the origin configured for the requesting
  // webview.
  return [assets](shell::App& app, const shell::SchemeRequest& req, shell::SchemeResponder respond) {
    image_assets::handle_asset_request(app.env(), assets, {req.uri, req.method, req.webview},
                                       image_assets::configured_origin(app.context().config, req.webview),
                                       [respond](image_assets::SchemeAnswer answer) {
                                         respond(to_shell_response(std::move(answer)));
                                       });
  };
}

}  // namespace

// Locals are destroyed in reverse order of declaration, and handlers refer to earlier ones, so
// moving a declaration here changes what is still alive at shutdown.
int run(int argc, char** argv) {
  shell::LaunchOptions options = shell::parse_launch_options(argc, argv);
  // Only the exact lower-case value raises the level; it is read this early so that the rest of
  // the start-up is covered.
  if (const char* level = std::getenv("PELLIMAR_LOG"); level && std::strcmp(level, "debug") == 0)
    log::set_max_level(log::Level::kDebug);

  // Declared before the builder so that it outlives the application and the
  // pools whose git workers use it.
  const char* search_path = std::getenv("PATH");
  // getenv gives null for an unset variable, and a string must not be built from null.
  shell::PosixGitSystem git_system(search_path ? search_path : "");
  // An update's restart is a quit first, through the close protocol, so the
  // page saves what it holds; the run loop's end then starts the new program.
  const ModuleParts module_parts{git_system.context, [](CommandCall& call) {
                                   shell::App* app = running_app();
                                   // Without a stored application there is no quit protocol to go
                                   // through, so the call's own app restarts at once.
                                   if (app == nullptr) return call.app.restart();
                                   // Asked for before the quit, so the wish to restart is in place
                                   // by the time the run loop can end.
                                   app->restart_after_exit();
                                   quit::request_quit(quit_host(*app));
                                 }};

  shell::Builder builder;
  // One instance serves the navigation guard, the plframe scheme and the managed state, so all
  // three see the same frames.
  auto html_frames = std::make_shared<html_frame::HtmlFrames>();
  builder.plugin(shell::dialog_plugin())
      .plugin(shell::deep_link_plugin())
      .plugin(shell::opener_plugin())
      .plugin(shell::clipboard_plugin())
      .plugin(shell::Plugin{"navigation-guard", {}, {},
                            [html_frames](shell::App&, const std::string& url) {
                              // The guard gets a raw pointer; the copy captured by the lambda
                              // keeps the object behind it alive.
                              return navigation_guard::on_navigation(url, html_frames.get());
                            }})
      .plugin(shell::Plugin{"pl-platform", {platform_init_script("__PL_IS_WINDOWS__", false)}, {}, nullptr})
      .plugin(shell::updater_plugin())
      .plugin(shell::app_plugin())
      .plugin(shell::window_plugin())
      .plugin(shell::webview_plugin())
      .plugin(shell::path_plugin())
      .plugin(shell::event_plugin())
      .plugin(shell::menu_plugin())
      .plugin(shell::resources_plugin());

  builder.register_uri_scheme(navigation_guard::kAppScheme, app_page_server());
  builder.register_uri_scheme("plframe", frame_server(html_frames));
  // The managed state and the asset handler share this object, so a grant made through the state
  // applies to the next asset request.
  auto image_grants = std::make_shared<image_assets::ImageAssets>(std::make_shared<shell::StatfsVolumes>());
  builder.manage(image_grants);
  builder.register_uri_scheme("asset", asset_server(image_grants));

  // States used by the hooks are managed before the build, so that the lookups in those hooks find
  // them.
  builder.manage(std::make_shared<watcher::WatcherRegistry>(shell::inotify_watch_factory()))
      .manage(html_frames)
      .manage(std::make_shared<OpenFilesState>())
      .manage(std::make_shared<fs::ExportGrants>())
      .manage(std::make_shared<quit::QuitState>())
      .manage(std::make_shared<file_menu::FileMenuState>())
      .manage(std::make_shared<file_menu::MenuResources>());
  builder.on_page_load(on_page_load_hook).on_window_event(on_window_event_hook).on_menu_event(on_menu_event_hook);
  builder.manage(std::make_shared<window_state::MainWindowFrameCache>())
      .manage(std::make_shared<sync::SidecarState>());
  // module_parts is captured by reference. It is declared before the builder and the application
  // and therefore outlives both.
  builder.setup(setup_hook).invoke_handler([&module_parts](Router& router) { register_commands(router, module_parts); });

  shell::Context context = create_context_on_thread();
  auto app = builder.build(std::move(context), std::move(options));
  if (!app.ok()) fail_start("error while building the application: " + app.error().detail());
  shell::App& running = *app.value();
  // From here on a restart command goes through the quit protocol instead of restarting directly.
  running_app_slot() = &running;

  // Taken before the run loop starts, because the loop's exit event writes this run's own record.
  bool deliberate_previous_exit = deliberate_exit::take_deliberate_exit(running.env(), running);
  std::optional<LaunchNote> note = update_marker::claim_on_launch(running.env(), running, static_cast<long>(getpid()));
  // Read before the next statement moves the note into the state.
  bool after_applied_update = note && note->after_applied_update;
  running.states().manage(std::make_shared<StartupAfterUpdateState>(std::move(note)));
  // The registry knows this program by its desktop file, named after the application id.
  const std::string desktop_id = running.context().config.identity.identifier + ".desktop";
  running.states().manage(std::make_shared<md_default::MarkdownAppsState>(
      md_default::MarkdownAppsState{shell::gio_markdown_apps(desktop_id), desktop_id}));

  // Registered after the build because its script carries values obtained through the
  // application's Env, and before run() hands over to the loop.
  shell::Plugin launch_info{deliberate_exit::kPluginName,
                            {deliberate_exit::launch_info_script(deliberate_previous_exit, after_applied_update,
                                                                 running.env().now_wall_ns())},
                            {},
                            nullptr};
  if (auto r = running.register_plugin(std::move(launch_info)); !r.ok())
    fail_start("error while registering the deliberate-exit plugin: " + r.error().detail());

  // Blocks until the loop ends; the value becomes the exit status of the process.
  int code = running.run(on_run_event);
  // The release log writes through the application's Env, which ends here.
  log::set_sink(nullptr);
  return code;
}

}  // namespace app_lib

int main(int argc, char** argv) { return app_lib::run(argc, argv); }
