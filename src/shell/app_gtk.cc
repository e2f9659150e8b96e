// The application shell on GtkApplication + WebKitWebView.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <cstdlib>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "config/permissions.h"
#include "core/log.h"
#include "ipc/init_scripts.h"
#include "ipc/message_text.h"
#include "shell/posix_env.h"
#include "shell/shell.h"

namespace app_lib::shell {

Result<void> trash_with_gio(const std::string& path);  // trash_gio.cc
void install_menu_bar(App& app);                         // menu_gtk.cc

namespace {

constexpr const char* kMainLabel = "main";
constexpr double kMemoryPollSeconds = 600;

// This clock is shared by all processes since boot, so a start time recorded by another process
// can be subtracted from it.
int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Start-up tracing for bench/startup: milliseconds since the exec that the
// bench recorded, or since this process reached main.
struct StartupTrace {
  bool enabled = false;
  int64_t t0 = 0;
  bool mapped = false;
  bool content = false;
  // Prints the time since t0 in milliseconds: with t0 at 1000000000 ns and a clock of 1250000000
  // ns the line ends in 250.0.
  void mark(const char* what) {
    if (!enabled) return;
    std::fprintf(stderr, "[startup] %s %.1f\n", what, (monotonic_ns() - t0) / 1e6);
    std::fflush(stderr);
  }
};

// Runs `task` once on the main context. From another thread it is queued; on the thread that
// already owns the context GLib may call it before this function returns, so don't hold a lock the
// task needs. The heap copy is freed by the destroy callback, in both cases after the task has
// run.
void post_main(Task task) {
  auto* heap = new Task(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<Task*>(data); });
}

// Returns 32 random bytes as 64 lower-case hex digits, high nibble first: byte 0xaf becomes `af`.
// A missing device and a short read both end the process.
std::string random_token() {
  unsigned char bytes[32];
  FILE* f = std::fopen("/dev/urandom", "rb");
  size_t got = f ? std::fread(bytes, 1, sizeof bytes, f) : 0;
  if (f) std::fclose(f);
  if (got != sizeof bytes) {
    // Never run with a guessable token.
    std::fprintf(stderr, "[ipc] no random source for the launch token\n");
    std::abort();
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

}  // namespace

// What the Builder collects before the App exists; build() moves it whole into App::Impl. A hook
// that was not set stays an empty std::function, and calling one throws, so the callers here test
// it first.
struct Builder::Parts {
  std::vector<Plugin> plugins;
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  std::function<void(App&, const std::string&, PageLoadEvent)> page_load;
  std::function<void(App&, const std::string&, WindowEvent&)> window_event;
  std::function<void(App&, const std::string&)> menu_event;
  std::function<void(App&)> setup;
  std::function<void(Router&)> commands;
};

// The state behind App. GTK and WebKit signal handlers receive a raw pointer to it as their data,
// so it must stay at one address and outlive what they are connected to. The GTK and WebKit fields
// belong to the main thread; other threads reach them through post_main.
struct App::Impl {
  App* self = nullptr;
  Context context;
  LaunchOptions options;
  StateMap states;
  std::unique_ptr<Builder::Parts> parts;
  // Declared before the router, which is constructed with a reference to it, so that it is
  // destroyed after the router.
  std::unique_ptr<PosixEnv> env;
  std::unique_ptr<Router> router;
  std::string launch_token;
  std::function<void(App&, RunEvent&)> on_run_event;

  GtkApplication* gtk_app = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  int exit_code = 0;
  std::string executable;
  bool restart_on_exit = false;
  bool started = false;
  PageListeners page_listeners;
  int last_x = 0, last_y = 0, last_width = 0, last_height = 0;
  StartupTrace trace;

  void deliver(RunEvent event) {
    if (on_run_event) on_run_event(*self, event);
  }

  void create_web_context();
  void create_main_window();
  void add_init_scripts(WebKitUserContentManager* manager);
  // No completion callback, so a script's result and errors are dropped. Once the window is
  // destroyed, scripts are skipped. Main thread only.
  void run_js(const std::string& script) {
    if (view) webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  void dispatch_plugin(const IpcMessage& msg, const std::string& webview, Reply reply);
  std::string dir_under(const char* var, const char* fallback_rel);
};

// ---------------------------------------------------------------------------
// Responders: a value resolves the page's promise with its JSON text, an
// error rejects it with the error value's JSON text as the message; the
// bridge parses either. The text is written once, on the thread that
// answers, and moved to the main thread, where WebKit takes its own copy.
// (Neither an ArrayBuffer nor a typed array crosses this reply as bytes.)

namespace {

// Keeps one reference each to the reply and its JS context, as the answer may come long after the
// message handler has returned. Calls on the WebKit objects other than taking references are
// posted to the main thread, so a command may answer from a worker.
class ScriptReplyResponder : public Responder {
 public:
  ScriptReplyResponder(WebKitScriptMessageReply* reply, JSCContext* ctx)
      : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  ~ScriptReplyResponder() override {
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* ctx = ctx_;
    post_main([reply, ctx] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  }
  void resolve(const nlohmann::json& value) override { send(true, text_of(value)); }
  void reject(const nlohmann::json& error) override { send(false, text_of(error)); }
  void resolve_json_text(const std::string& text) override { send(true, text); }

 private:
  static std::string text_of(const nlohmann::json& value) {
    std::string text;
    append_json(text, value);
    return text;
  }
  // Takes extra references for the task, which releases them after replying; the responder may
  // then be destroyed right after this returns.
  void send(bool ok, std::string text) {
    WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(reply_);
    JSCContext* ctx = JSC_CONTEXT(g_object_ref(ctx_));
    post_main([reply, ctx, ok, text = std::move(text)] {
      if (ok) {
        JSCValue* v = jsc_value_new_string(ctx, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  }
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
};

// The string at `index` of a JS array, read into a string with room for the
// argument parser's padding; none when it is not a string. (A byte array
// would reach the host as an object of numbered keys: the page sends text.)
bool string_at(JSCValue* array, guint index, std::string& out) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  bool ok = item && jsc_value_is_string(item);
  if (ok) {
    // Read as bytes with a length rather than as a C string, so a NUL inside the text doesn't cut
    // it short.
    GBytes* bytes = jsc_value_to_string_as_bytes(item);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // Reserve before assign: the assignment then fits in the buffer and leaves kArgsTextPadding
    // spare bytes behind the text for the parser.
    out.reserve(size + kArgsTextPadding);
    out.assign(data ? data : "", size);
    g_bytes_unref(bytes);
  }
  if (item) g_object_unref(item);
  return ok;
}

gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  // The bridge posts [token, command, arguments' JSON text]; anything else a
  // frame posts is left malformed so that the router refuses it. Only the
  // three strings are read here: parsing waits for the router.
  RawMessage message;
  // The chain stops at the first element that doesn't fit: for [token, 5, ...] the token is read,
  // `command` and `args_text` stay empty and the flag is false.
  message.well_formed = jsc_value_is_array(value) && string_at(value, 0, message.token) &&
                        string_at(value, 1, message.command) && string_at(value, 2, message.args_text);
  auto responder = std::make_shared<ScriptReplyResponder>(reply, jsc_value_get_context(value));
  // Each webview has its own content manager; this one belongs to "main".
  impl->router->handle_raw_message(std::move(message), kMainLabel, responder);
  // TRUE tells WebKit that the reply is taken care of, so the promise stays pending until the
  // responder answers.
  return TRUE;
}

void on_startup_mark(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  if (!impl->trace.content) {
    impl->trace.content = true;
    impl->trace.mark("first-content");
  }
}

// Asks the plugins about each navigation. FALSE leaves the decision to WebKit's default handling;
// TRUE means it was settled here. Decisions on responses are not examined.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  bool allow = true;
  // The loop doesn't stop at a refusal: plugins further on still see the URI, also for new-window
  // requests, and one refusal is enough.
  for (const auto& plugin : impl->parts->plugins) {
    if (plugin.on_navigation && !plugin.on_navigation(*impl->self, uri)) allow = false;
  }
  // The program has one window: a new-window request never opens one.
  if (!allow || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  // The page that subscribed is gone once another one starts loading.
  if (event == WEBKIT_LOAD_STARTED) impl->page_listeners.clear();
  if (!impl->parts->page_load) return;
  if (event == WEBKIT_LOAD_STARTED) impl->parts->page_load(*impl->self, kMainLabel, PageLoadEvent::kStarted);
  if (event == WEBKIT_LOAD_FINISHED) impl->parts->page_load(*impl->self, kMainLabel, PageLoadEvent::kFinished);
}

// Closing is a question first: the hook may set `prevent_close` in the event. TRUE then stops
// GTK's default handler, which would destroy the window.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  WindowEvent ev{WindowEvent::Kind::kCloseRequested};
  if (impl->parts->window_event) impl->parts->window_event(*impl->self, kMainLabel, ev);
  return ev.prevent_close ? TRUE : FALSE;
}

// The hook runs while `window` and `view` are still set; nulling them afterwards turns later calls
// such as run_js and show_main_window into no-ops instead of uses of freed widgets.
void on_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  WindowEvent ev{WindowEvent::Kind::kDestroyed};
  if (impl->parts->window_event) impl->parts->window_event(*impl->self, kMainLabel, ev);
  impl->window = nullptr;
  impl->view = nullptr;
}

// Splits GTK's single configure signal into moves and resizes by comparing with the last frame: a
// window dragged from (0, 0) to (40, 0) at an unchanged 800 x 600 yields kMoved alone, and a
// repeat of the same frame yields nothing.
gboolean on_configure_event(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  bool moved = x != impl->last_x || y != impl->last_y;
  bool resized = width != impl->last_width || height != impl->last_height;
  // Stored before the hooks run, so a configure event raised from inside a hook is compared with
  // the new frame and isn't reported twice.
  impl->last_x = x, impl->last_y = y, impl->last_width = width, impl->last_height = height;
  if (impl->parts->window_event) {
    if (moved) {
      WindowEvent ev{WindowEvent::Kind::kMoved};
      impl->parts->window_event(*impl->self, kMainLabel, ev);
    }
    if (resized) {
      WindowEvent ev{WindowEvent::Kind::kResized};
      impl->parts->window_event(*impl->self, kMainLabel, ev);
    }
  }
  return FALSE;
}

gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  if (!impl->trace.mapped) {
    impl->trace.mapped = true;
    impl->trace.mark("mapped");
  }
  return FALSE;
}

// The view outlives its web process but has no page to show; the reload starts a new process at
// the same URI.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  log::warn("app_lib::shell", std::string("[shell] the web process ended (") +
                                  (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "memory limit") +
                                  "); reloading the page");
  webkit_web_view_reload(view);
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  return impl->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Pellimar");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

// ---- URL schemes ----------------------------------------------------------

struct SchemeBinding {
  App::Impl* impl;
  SchemeHandler handler;
};

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(r, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : response.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  // Replace, not append: a Content-Type among the handler's own headers would otherwise appear
  // twice.
  soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(r, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Turns a WebKit request into a SchemeRequest, calls the scheme's handler and passes the answer
// back through the main thread. The handler may answer at once or later from another thread.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* binding = static_cast<SchemeBinding*>(data);
  SchemeRequest req;
  req.uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  req.path = path ? path : "/";
  // `path` loses the query and the fragment while `uri` keeps them: `/a.js?v=2` becomes `/a.js`.
  if (size_t q = req.path.find_first_of("?#"); q != std::string::npos) req.path.resize(q);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  req.webview = kMainLabel;
  // Keeps the request alive until it is answered. The matching unref is in the answer's task, so a
  // handler has to call back even when it fails.
  g_object_ref(request);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  binding->handler(*binding->impl->self, req, [request, answered](SchemeResponse response) {
    // exchange returns the previous value: the first answer gets false and goes on, a second gets
    // true and is dropped. Without this the request would be finished and released twice.
    if (answered->exchange(true)) return;
    post_main([request, response = std::move(response)]() mutable {
      finish_scheme_request(request, std::move(response));
      g_object_unref(request);
    });
  });
}

}  // namespace

// Gives `{base}/{identifier}` without creating it. With XDG_CACHE_HOME set to `/c` the base is
// `/c`; when it is unset or empty the base is `.cache` under the home directory.
std::string App::Impl::dir_under(const char* var, const char* fallback_rel) {
  const char* base = g_getenv(var);
  std::string root = base && *base ? base : std::string(g_get_home_dir()) + "/" + fallback_rel;
  return root + "/" + context.config.identity.identifier;
}

void App::Impl::create_web_context() {
  std::string data_dir = dir_under("XDG_DATA_HOME", ".local/share");
  std::string cache_dir = dir_under("XDG_CACHE_HOME", ".cache");
  // Web storage holds sign-in sessions: keep it private to the user.
  g_mkdir_with_parents(data_dir.c_str(), 0700);
  // The mode given to mkdir applies to directories it creates; chmod also tightens one that an
  // earlier run left with wider permissions.
  chmod(data_dir.c_str(), 0700);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  // The web process measures its own memory every poll interval by reading and parsing
  // /proc/self/smaps on its main thread: with a 1 MB note open (a process of 1.5 GB in
  // 5,000 mappings) that is a 150-250 ms frame, every 30 s by default, whatever the user
  // is doing. The limits themselves stay WebKit's; they are only checked less often.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
  web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  for (auto& [scheme, handler] : parts->schemes) {
    auto* binding = new SchemeBinding{this, handler};
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_scheme_request, binding,
                                           [](gpointer p) { delete static_cast<SchemeBinding*>(p); });
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  if (options.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

void App::Impl::add_init_scripts(WebKitUserContentManager* manager) {
  // Starting from an empty list lets register_plugin call this again without injecting a script
  // twice.
  webkit_user_content_manager_remove_all_scripts(manager);
  auto add = [manager](const std::string& source) {
    // Top frame only: the bridge script carries the launch token, which embedded frames must not
    // receive. Document start puts the scripts ahead of the page's own.
    WebKitUserScript* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, s);
    webkit_user_script_unref(s);
  };
  add(bridge_init_script(launch_token));
  for (const auto& plugin : parts->plugins)
    for (const auto& script : plugin.init_scripts) add(script);
  if (trace.enabled) {
    add("window.addEventListener('pl:first-content', function () {"
        " window.webkit.messageHandlers.plstartup.postMessage(1); }, { once: true });");
  }
}

// Creates the page side before the window: message handlers and init scripts go into the content
// manager, then the view is made with it, and loading starts last. A page loaded earlier could
// miss the bridge or a signal.
void App::Impl::create_main_window() {
  const auto& wc = context.config.main_window;
  ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "ipc", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc_message), this);
  if (trace.enabled) {
    webkit_user_content_manager_register_script_message_handler(ucm, "plstartup");
    g_signal_connect(ucm, "script-message-received::plstartup", G_CALLBACK(on_startup_mark), this);
  }
  add_init_scripts(ucm);

  WebKitSettings* settings = webkit_settings_new();
  // The variable's presence is what counts; an empty value turns the tools on too.
  webkit_settings_set_enable_developer_extras(settings, g_getenv("PELLIMAR_DEVTOOLS") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                      ucm, "settings", settings, "is-controlled-by-automation",
                                      options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  window = gtk_application_window_new(gtk_app);
  gtk_window_set_title(GTK_WINDOW(window), wc.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), wc.width, wc.height);
  GdkGeometry geometry{};
  geometry.min_width = wc.min_width;
  geometry.min_height = wc.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), wc.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), wc.decorations);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map_event), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure_event), this);
  gtk_widget_show(GTK_WIDGET(view));
  // The window stays hidden until the setup hook has restored its frame.
  // The bundle's index.html is the boot page of every route; load it at the
  // root so the page's router starts on "/".
  std::string url = std::string("app://localhost/") + (wc.url == "index.html" ? "" : wc.url);
  webkit_web_view_load_uri(view, url.c_str());
}

// Answers a `plugin:` command in two steps, permission first and lookup second, so a command
// without a grant is refused before the plugin list is read. The reply is either rejected here or
// handed to the plugin's command, which then has to answer it.
void App::Impl::dispatch_plugin(const IpcMessage& msg, const std::string& webview, Reply reply) {
  // Only the main page of the embedded bundle holds a grant; the sender check
  // has already established both.
  if (!config::plugin_command_permitted(msg.command, webview, true)) {
    reply.reject(msg.command + " not allowed by the application's permissions");
    return;
  }
  // `plugin:dialog|open` splits into plugin `dialog` and command `open`.
  std::string rest = msg.command.substr(std::strlen("plugin:"));
  size_t bar = rest.find('|');
  std::string plugin_name = rest.substr(0, bar), command = rest.substr(bar + 1);
  for (const auto& plugin : parts->plugins) {
    if (plugin.name != plugin_name) continue;
    auto it = plugin.commands.find(command);
    if (it == plugin.commands.end()) break;
    it->second(*self, msg.args, reply);
    return;
  }
  reply.reject(msg.command + " is not available on this platform");
}

// ---------------------------------------------------------------------------

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
// Defined here because Parts is an incomplete type in the header, and unique_ptr needs the full
// type to delete it.
Builder::~Builder() = default;

Builder& Builder::plugin(Plugin plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::register_uri_scheme(const std::string& scheme, SchemeHandler handler) {
  parts_->schemes.emplace_back(scheme, std::move(handler));
  return *this;
}
// From here on each setter holds a single function, so a second call replaces the first.
Builder& Builder::on_page_load(std::function<void(App&, const std::string&, PageLoadEvent)> f) {
  parts_->page_load = std::move(f);
  return *this;
}
Builder& Builder::on_window_event(std::function<void(App&, const std::string&, WindowEvent&)> f) {
  parts_->window_event = std::move(f);
  return *this;
}
Builder& Builder::on_menu_event(std::function<void(App&, const std::string&)> f) {
  parts_->menu_event = std::move(f);
  return *this;
}
Builder& Builder::setup(std::function<void(App&)> f) {
  parts_->setup = std::move(f);
  return *this;
}
Builder& Builder::invoke_handler(std::function<void(Router&)> register_commands) {
  parts_->commands = std::move(register_commands);
  return *this;
}

namespace {

bool session_bus_available() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  if (!bus) return false;
  g_object_unref(bus);
  return true;
}

// Runs in the primary instance, before activate or open. The order is fixed: the window needs the
// web context, the menu bar and the setup hook may rely on the window, and kReady tells the
// program that all of it exists.
void on_gtk_startup(GApplication*, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  impl->create_web_context();
  impl->create_main_window();
  install_menu_bar(*impl->self);
  if (impl->parts->setup) impl->parts->setup(*impl->self);
  impl->started = true;
  impl->deliver({RunEventKind::kReady, {}});
}

// Also runs on a first launch without files. gtk_window_present would show a hidden window, so the
// visibility test leaves the first showing to show_main_window.
void on_gtk_activate(GApplication*, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  // A second launch without files brings the running window forward.
  if (impl->window && gtk_widget_get_visible(impl->window)) gtk_window_present(GTK_WINDOW(impl->window));
}

void on_gtk_open(GApplication*, GFile** files, gint n_files, gchar*, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  RunEvent ev{RunEventKind::kOpened, {}};
  for (gint i = 0; i < n_files; ++i) {
    char* uri = g_file_get_uri(files[i]);
    ev.urls.emplace_back(uri);
    g_free(uri);
  }
  impl->deliver(std::move(ev));
}

// Emitted after the main loop has ended and before g_application_run returns, so kExit reaches the
// program ahead of a restart.
void on_gtk_shutdown(GApplication*, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  impl->deliver({RunEventKind::kExit, {}});
}

}  // namespace

// Assembles the App but shows nothing: the window is made when run() triggers the startup signal.
// The Builder's parts are moved out, so it can't be used for a second App. The token and the
// environment come before the router, which takes both, and the router before the commands
// registered on it.
Result<std::unique_ptr<App>> Builder::build(Context context, LaunchOptions options) {
  std::unique_ptr<App> app(new App());
  auto& impl = *app->impl_;
  impl.self = app.get();
  impl.context = std::move(context);
  impl.options = std::move(options);
  impl.states = std::move(states_);
  impl.parts = std::move(parts_);
  impl.launch_token = random_token();
  // Resolved now because /proc/self/exe names a deleted file once an update has replaced the
  // program. If this fails the path stays empty and exec_self falls back to the link.
  if (char* exe = realpath("/proc/self/exe", nullptr)) {
    impl.executable = exe;
    free(exe);
  }
  impl.trace.enabled = g_getenv("PELLIMAR_STARTUP_TRACE") != nullptr;
  // Unset, zero or unreadable text leaves t0 at 0, and the clock is then read here instead.
  if (const char* t0 = g_getenv("PELLIMAR_STARTUP_T0_NS")) impl.trace.t0 = g_ascii_strtoll(t0, nullptr, 10);
  if (impl.trace.t0 == 0) impl.trace.t0 = monotonic_ns();

  impl.env = std::make_unique<PosixEnv>(PosixEnvHooks{post_main, trash_with_gio});
  impl.router = std::make_unique<Router>(*impl.env, *app, impl.launch_token);
  App::Impl* raw = &impl;
  impl.router->set_plugin_dispatch(
      [raw](const IpcMessage& msg, const std::string& webview, Reply reply) { raw->dispatch_plugin(msg, webview, reply); });
  if (impl.parts->commands) impl.parts->commands(*impl.router);

  GApplicationFlags flags = G_APPLICATION_HANDLES_OPEN;
  // Under automation each test runs its own instance (a test of the hand-over
  // to a running instance asks for uniqueness); without a session bus
  // uniqueness cannot be arranged, and a launch must still work.
  const bool automation_unique = g_getenv("PELLIMAR_E2E_SINGLE_INSTANCE") != nullptr;
  if ((impl.options.automation && !automation_unique) || !session_bus_available())
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  impl.gtk_app = gtk_application_new(impl.context.config.identity.identifier.c_str(), flags);
  if (!impl.gtk_app) return Error::internal("could not create the GTK application");
  g_signal_connect(impl.gtk_app, "startup", G_CALLBACK(on_gtk_startup), raw);
  g_signal_connect(impl.gtk_app, "activate", G_CALLBACK(on_gtk_activate), raw);
  g_signal_connect(impl.gtk_app, "open", G_CALLBACK(on_gtk_open), raw);
  g_signal_connect(impl.gtk_app, "shutdown", G_CALLBACK(on_gtk_shutdown), raw);
  return app;
}

App::App() : impl_(std::make_unique<Impl>()) {}

App::~App() {
  if (impl_->env) impl_->env->shutdown();
  if (impl_->gtk_app) g_object_unref(impl_->gtk_app);
}

namespace {

// Replaces the process image and keeps the process ID. No destructors run on success, so the
// environment is shut down by hand first. Returning from execv means it failed, and the process
// ends with status 1.
[[noreturn]] void exec_self(const std::string& executable, const std::vector<std::string>& original, PosixEnv& env) {
  std::vector<std::string> args = original;
  if (args.empty()) args.push_back("pellimar");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  env.shutdown();
  execv(executable.empty() ? "/proc/self/exe" : executable.c_str(), argv.data());
  log::error("app_lib::shell", std::string("[shell] restart failed: ") + std::strerror(errno));
  std::_Exit(1);
}

}  // namespace

const std::string& App::executable_path() const { return impl_->executable; }

// Just sets a flag; the main loop has to end by other means, such as exit(). run() then restarts
// after kExit was delivered.
void App::restart_after_exit() { impl_->restart_on_exit = true; }

// Blocks in the main loop until the application ends. GTK gets the program name and the files, not
// the flags, which its own option parser would refuse.
int App::run(std::function<void(App&, RunEvent&)> on_run_event) {
  impl_->on_run_event = std::move(on_run_event);
  std::vector<std::string> args = {impl_->options.argv.empty() ? "pellimar" : impl_->options.argv[0]};
  for (const auto& f : impl_->options.files) args.push_back(f);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(impl_->gtk_app), static_cast<int>(args.size()), argv.data());
  if (impl_->restart_on_exit) exec_self(impl_->executable, impl_->options.argv, *impl_->env);
  return impl_->exit_code != 0 ? impl_->exit_code : status;
}

// Ends the main loop through a posted task. gtk_widget_destroy skips the delete-event, so the
// close hook can't hold it back, while kDestroyed and kExit are still delivered. exit(3) makes
// run() return 3.
void App::exit(int code) {
  impl_->exit_code = code;
  run_on_main_thread([this] {
    if (impl_->window) gtk_widget_destroy(impl_->window);
    g_application_quit(G_APPLICATION(impl_->gtk_app));
  });
}

// Restarts from inside the main loop, so the shutdown signal and kExit don't happen; use
// restart_after_exit where they must.
void App::restart() {
  run_on_main_thread([this] { exec_self(impl_->executable, impl_->options.argv, *impl_->env); });
}

// The payload is written out on the calling thread, so it need not outlive the call; the script
// then runs on the main thread.
void App::emit(const std::string& event, const nlohmann::json& payload) {
  std::string script = event_dispatch_script(event, payload.dump());
  run_on_main_thread([this, script] { impl_->run_js(script); });
}

void App::emit_text(const std::string& event, const std::string& payload_json) {
  std::string script = event_dispatch_script(event, payload_json);
  run_on_main_thread([this, script] { impl_->run_js(script); });
}

void App::send_channel(uint64_t channel_id, const nlohmann::json& message) {
  std::string script = channel_dispatch_script(channel_id, message.dump());
  run_on_main_thread([this, script] { impl_->run_js(script); });
}

// Creates the directory with its parents and returns an empty string when that fails, which
// callers have to check. An existing directory counts as success and keeps its permissions.
std::string App::config_dir() {
  std::string dir = impl_->dir_under("XDG_CONFIG_HOME", ".config");
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return "";
  return dir;
}

std::string App::version() { return impl_->context.config.identity.version; }
StateMap& App::states() { return impl_->states; }
Env& App::env() { return *impl_->env; }
const Context& App::context() const { return impl_->context; }

// Adds a plugin after build, refusing a name already in use. Before startup there is no content
// manager and create_main_window adds the scripts; later the list is rebuilt, with effect from the
// next page load.
Result<void> App::register_plugin(Plugin plugin) {
  for (const auto& p : impl_->parts->plugins)
    if (p.name == plugin.name) return Error::invalid_argument("plugin already registered: " + plugin.name);
  // May move the whole vector, so call this on the main thread and not from a hook that runs while
  // the plugins are being looped over.
  impl_->parts->plugins.push_back(std::move(plugin));
  if (impl_->ucm) impl_->add_init_scripts(impl_->ucm);
  return Ok();
}

bool App::show_main_window() {
  if (!impl_->window) return false;
  gtk_widget_show(impl_->window);
  gtk_window_present(GTK_WINDOW(impl_->window));
  return true;
}

void App::run_on_main_thread(Task task) { post_main(std::move(task)); }

bool App::set_main_webview_zoom(double factor) {
  if (!impl_->view) return false;
  webkit_web_view_set_zoom_level(impl_->view, factor);
  return true;
}

bool App::set_main_window_theme(const std::string& theme) {
  if (!impl_->window) return false;
  // GTK 3 has one dark preference per process; the window follows it.
  GtkSettings* settings = gtk_settings_get_default();
  // An empty theme returns to the system's preference; `dark` sets the dark variant, and any other
  // text the light one.
  if (theme.empty()) gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
  else g_object_set(settings, "gtk-application-prefer-dark-theme", theme == "dark" ? TRUE : FALSE, nullptr);
  return true;
}

bool App::focus_main_window() {
  if (!impl_->window) return false;
  gtk_window_present(GTK_WINDOW(impl_->window));
  return true;
}

GtkApplication* App::gtk_application() { return impl_->gtk_app; }
GtkWindow* App::main_gtk_window() { return impl_->window ? GTK_WINDOW(impl_->window) : nullptr; }
WebKitWebView* App::main_web_view() { return impl_->view; }
PageListeners& App::page_listeners() { return impl_->page_listeners; }

void App::deliver_menu_event(const std::string& id) {
  if (impl_->parts->menu_event) impl_->parts->menu_event(*this, id);
}

// `argv` keeps the whole command line for a restart, `files` what is to be opened. `pellimar
// --automation --x a.md` gives automation on, one file `a.md` and four entries in `argv`. The
// first entry is the program and isn't taken for a file.
LaunchOptions parse_launch_options(int argc, char** argv) {
  LaunchOptions out;
  for (int i = 0; i < argc; ++i) out.argv.emplace_back(argv[i]);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--automation") out.automation = true;
    else if (a.rfind("--", 0) == 0) continue;  // unknown flags are not files
    else out.files.push_back(a);
  }
  return out;
}

}  // namespace app_lib::shell
