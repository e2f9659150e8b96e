/*
 * Builds the plug-ins through which the page reaches the desktop: dialogs, links, clipboard,
 * updates, window, zoom and folders. Each function returns a Plugin whose command table maps a
 * name to a handler, which checks the JSON arguments and settles the Reply, at once or later. GTK
 * work that must wait for the main loop is posted there, and update work goes to the blocking
 * pool, so replies are carried into those closures. Choosers and updates keep state between calls:
 * the test answers with their cursor, the write grants for saved paths, and one shared updater.
 */
#include "shell/plugins_gtk.h"

#include <gtk/gtk.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "build_kind/build_kind.h"
#include "config/permissions.h"
#include "fs/export_file.h"
#include "core/log.h"
#include "ipc/init_scripts.h"
#include "release_log/rotating_log.h"
#include "updater/updater.h"

namespace app_lib::shell {

namespace {

using nlohmann::json;

constexpr const char* kDialogTarget = "app_lib::shell";

// End-to-end tests cannot click in a modal dialog, so when this variable names
// a JSON list, open and save take their answers from it in order instead of
// showing one, and message answers at once. Only the test harness sets it.
struct TestDialogAnswers {
  bool active = false;
  std::vector<json> answers;
  // Index of the next unused answer; it only moves forward, so each answer is given once.
  size_t next = 0;
};

TestDialogAnswers& test_dialog_answers(App& app) {
  // Filled on the first dialog call and kept for the process, so later changes to the variable or
  // its file have no effect.
  static TestDialogAnswers state = [&app] {
    TestDialogAnswers s;
    auto path = app.env().get_env("PELLIMAR_TEST_DIALOG_ANSWERS");
    if (!path || path->empty()) return s;
    s.active = true;
    std::ifstream in(*path);
    // With exceptions turned off, bad JSON or a file that cannot be opened gives a discarded
    // value, which is not an array. The hook then stays active with no answers, and choosers
    // answer as cancelled instead of opening a window.
    json list = json::parse(in, nullptr, false);
    if (list.is_array()) s.answers = list.get<std::vector<json>>();
    else log::warn(kDialogTarget, "[dialog] the test answers file does not hold a JSON list");
    return s;
  }();
  return state;
}

// A path the user chose to save to may be written once by the export writer.
void grant_saved_path(App& app, const json& answer) {
  // A cancelled dialog answers null, which grants nothing.
  if (!answer.is_string()) return;
  if (auto grants = app.states().try_get<fs::ExportGrants>()) grants->grant(answer.get<std::string>());
}

// True when the test hook answered the call.
bool answer_from_test(App& app, const Reply& reply, bool saving) {
  TestDialogAnswers& state = test_dialog_answers(app);
  if (!state.active) return false;
  if (state.next < state.answers.size()) {
    const json& answer = state.answers[state.next++];
    // The grant comes before the reply, as in the real chooser, so the page can start the export
    // as soon as it has the path.
    if (saving) grant_saved_path(app, answer);
    reply.resolve(answer);
  } else {
    log::warn(kDialogTarget, "[dialog] no test answer left; answering as cancelled");
    reply.resolve(nullptr);
  }
  return true;
}

// A missing key and a value of the wrong type both read as an empty string, so callers need to
// handle only the empty case.
std::string string_option(const json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_option(const json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

// "md" -> "*.[mM][dD]": GTK patterns are case-sensitive, file names are not.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  // Unsigned because std::isalpha is undefined for negative values, which bytes above 127 would be
  // in a signed char.
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[') {
      return "";  // not a plain extension: no filter rather than a wrong one
    } else {
      // Digits and other plain characters have no case to cover and stay as they are: "mp3"
      // becomes "*.[mM][pP]3".
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const json& options) {
  auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array()) return;
  for (const json& f : *filters) {
    // Malformed entries are skipped one by one, so a bad filter does not cost the page its good
    // ones.
    if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, string_option(f, "name").c_str());
    for (const json& extension : f["extensions"]) {
      if (!extension.is_string()) continue;
      std::string pattern = any_case_pattern(extension.get<std::string>());
      if (!pattern.empty()) gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
  if (path.empty()) return;
  // An existing folder is opened as it is. Any other path is split: "/home/docs/notes.md" opens
  // "/home/docs" if that folder exists, and when saving suggests "notes.md" as the name.
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  gchar* dir = g_path_get_dirname(path.c_str());
  gchar* name = g_path_get_basename(path.c_str());
  if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
  // A new name may be suggested for saving, but opening can only preselect a file that exists.
  if (saving) gtk_file_chooser_set_current_name(chooser, name);
  else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) gtk_file_chooser_set_filename(chooser, path.c_str());
  g_free(dir);
  g_free(name);
}

// What the response handler needs after show_chooser has returned. It is allocated there and freed
// by the handler; the App is held by reference and must outlive the dialog.
struct PendingChooser {
  App& app;
  Reply reply;
  bool multiple;
  bool saving;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back ownership of the allocation made in show_chooser, so it is freed on every way out
  // of this handler.
  std::unique_ptr<PendingChooser> pending(static_cast<PendingChooser*>(data));
  json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    json paths = json::array();
    for (GSList* n = names; n != nullptr; n = n->next) {
      paths.push_back(static_cast<const char*>(n->data));
      g_free(n->data);
    }
    g_slist_free(names);
    // With "multiple" the page gets an array even for one file, otherwise a single string.
    // Cancelling leaves null in both cases.
    if (pending->multiple) answer = paths;
    else if (!paths.empty()) answer = paths[0];
  }
  // Granted before the reply, since the page may write to the path as soon as the promise
  // resolves.
  if (pending->saving) grant_saved_path(pending->app, answer);
  pending->reply.resolve(answer);
  // A native chooser is not a widget owned by GTK's window list; this drops the reference
  // gtk_file_chooser_native_new gave.
  g_object_unref(dialog);
}

// Shows a file chooser without a nested main loop; the answer goes through
// the reply when the user closes it.
void show_chooser(App& app, const json& args, Reply reply, bool saving) {
  if (answer_from_test(app, reply, saving)) return;
  json options = args.contains("options") && args["options"].is_object() ? args["options"] : json::object();
  // Saving always names exactly one file, so "directory" and "multiple" are ignored there, and
  // grant_saved_path gets a single string.
  bool directory = !saving && bool_option(options, "directory");
  bool multiple = !saving && bool_option(options, "multiple");
  GtkFileChooserAction action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = string_option(options, "title");
  if (title.empty()) title = saving ? "Save File" : directory ? "Choose Folder" : "Open File";
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      title.c_str(), app.main_gtk_window(), action, saving ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  // GTK 3 does not ask before replacing an existing file unless told to.
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // Extension patterns apply to files, so a folder chooser gets no filters.
  if (!directory) add_filters(chooser, options);
  apply_default_path(chooser, string_option(options, "defaultPath"), saving);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  auto* pending = new PendingChooser{app, std::move(reply), multiple, saving};
  // Connected before the dialog is shown, so no response can come without a handler to settle the
  // reply and free the allocation.
  g_signal_connect(native, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void on_message_response(GtkDialog* dialog, gint, gpointer data) {
  std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
  // The response code is ignored: OK and closing the box by other means both resolve with null.
  reply->resolve(nullptr);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_message(App& app, const json& args, Reply reply) {
  TestDialogAnswers& test = test_dialog_answers(app);
  if (test.active) {
    // Uses up no entry of the list, so the answers stay in step with the open and save calls.
    reply.resolve(nullptr);
    return;
  }
  std::string kind = string_option(args, "kind");
  // An absent or unknown kind falls back to an information box.
  GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  // The page's text is passed as an argument to "%s", never as the format itself, so a percent
  // sign in it is shown literally.
  GtkWidget* dialog = gtk_message_dialog_new(app.main_gtk_window(),
                                             static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_OK, "%s", string_option(args, "message").c_str());
  std::string title = string_option(args, "title");
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // The reply moves to the heap because it must outlast this call; on_message_response deletes it.
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new Reply(std::move(reply)));
  gtk_widget_show(dialog);
}

}  // namespace

Plugin dialog_plugin() {
  // WebKitGTK already answers alert() and confirm() with native GTK dialogs;
  // the plug-in adds the file choosers and the message box the page asks for.
  Plugin p{"dialog", {}, {}, nullptr};
  p.commands["open"] = [](App& app, const json& args, Reply reply) { show_chooser(app, args, std::move(reply), false); };
  p.commands["save"] = [](App& app, const json& args, Reply reply) { show_chooser(app, args, std::move(reply), true); };
  p.commands["message"] = [](App& app, const json& args, Reply reply) { show_message(app, args, std::move(reply)); };
  return p;
}

Plugin deep_link_plugin() {
  Plugin p{"deep-link", {}, {}, nullptr};
  // Links arrive through the open signal as run events; there is no link
  // that started the process to report.
  p.commands["get_current"] = [](App&, const nlohmann::json&, Reply reply) { reply.resolve(nullptr); };
  return p;
}

Plugin opener_plugin() {
  Plugin p{"opener", {opener_init_script()}, {}, nullptr};
  p.commands["open_url"] = [](App& app, const nlohmann::json& args, Reply reply) {
    if (!args.contains("url") || !args["url"].is_string()) {
      reply.reject("invalid args `url` for command `open_url`: expected a string");
      return;
    }
    std::string url = args["url"].get<std::string>();
    // Checked before anything is posted, so a URL the permissions refuse never reaches the
    // desktop's handler.
    if (!config::opener_url_permitted(url)) {
      reply.reject("Not allowed to open url " + url);
      return;
    }
    app.run_on_main_thread([url, reply] {
      // Straight to the desktop's handler: no shell ever sees the URL.
      GError* error = nullptr;
      if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        reply.resolve(nullptr);
      } else {
        reply.reject(std::string("could not open the link: ") + (error ? error->message : "unknown error"));
        if (error) g_error_free(error);
      }
    });
  };
  p.commands["reveal_item_in_dir"] = [](App& app, const nlohmann::json& args, Reply reply) {
    if (!args.contains("path") || !args["path"].is_string()) {
      reply.reject("invalid args `path` for command `reveal_item_in_dir`: expected a string");
      return;
    }
    std::string path = args["path"].get<std::string>();
    app.run_on_main_thread([path, reply] {
      GFile* file = g_file_new_for_path(path.c_str());
      char* uri = g_file_get_uri(file);
      // The file manager's own interface selects the item; without one, the
      // containing folder opens.
      GError* error = nullptr;
      // No error is collected for the bus or the call below, because a failure there only leads to
      // the fallback. The error reported to the page is the fallback's.
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      bool shown = false;
      if (bus) {
        // The null entry ends the array for the "^as" part of the format; the empty string after
        // it is the startup id that ShowItems takes.
        const char* uris[] = {uri, nullptr};
        // Synchronous on the main thread, so the main loop waits for the file manager, for at most
        // 3000 milliseconds. A timeout counts as not shown and opens the folder instead.
        GVariant* result = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
        if (result) {
          shown = true;
          g_variant_unref(result);
        }
        g_object_unref(bus);
      }
      if (!shown) {
        // Null for the root directory, which has no parent. Nothing is launched then and error
        // stays null, so the page gets the "no file manager" text.
        GFile* parent = g_file_get_parent(file);
        char* parent_uri = parent ? g_file_get_uri(parent) : nullptr;
        shown = parent_uri && g_app_info_launch_default_for_uri(parent_uri, nullptr, &error);
        g_free(parent_uri);
        if (parent) g_object_unref(parent);
      }
      g_free(uri);
      g_object_unref(file);
      if (shown) reply.resolve(nullptr);
      else reply.reject(std::string("could not show the file: ") + (error ? error->message : "no file manager"));
      if (error) g_error_free(error);
    });
  };
  return p;
}

Plugin clipboard_plugin() {
  Plugin p{"clipboard-manager", {}, {}, nullptr};
  p.commands["write_text"] = [](App& app, const nlohmann::json& args, Reply reply) {
    std::string text;
    // Two argument shapes are accepted: "text" directly, or "text" inside "data" and "plainText".
    // When neither is there, the text stays empty and replaces what the clipboard held.
    if (args.contains("text") && args["text"].is_string()) text = args["text"].get<std::string>();
    else if (args.contains("data") && args["data"].is_object() && args["data"].contains("plainText"))
      text = args["data"]["plainText"].value("text", "");
    app.run_on_main_thread([text, reply] {
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                             static_cast<gint>(text.size()));
      reply.resolve(nullptr);
    });
  };
  return p;
}

namespace {

// The page's one update in flight. The endpoint and key come from the
// configuration; the test build alone lets a stand-in server's take their place.
std::shared_ptr<updater::Updater> the_updater(App& app) {
  static std::mutex mu;
  static std::shared_ptr<updater::Updater> instance;
  // The lock covers the test and the creation, so calls from different threads cannot build two
  // updaters.
  std::lock_guard lock(mu);
  if (instance) return instance;
  const auto& config = app.context().config.updater;
  // Only the first configured endpoint is used; an empty list gives an empty endpoint. The
  // settings are fixed when the instance is made, the test overrides included.
  updater::UpdaterSettings settings{config.endpoints.empty() ? "" : config.endpoints.front(), config.pubkey,
                                    app.version()};
  if (build_kind::accepts_test_overrides()) {
    if (auto endpoint = app.env().get_env("PELLIMAR_TEST_UPDATE_ENDPOINT")) settings.endpoint = *endpoint;
    if (auto key = app.env().get_env("PELLIMAR_TEST_UPDATE_PUBKEY")) settings.public_key = *key;
  }
  instance = std::make_shared<updater::Updater>(std::move(settings), updater::http_get);
  return instance;
}

int64_t timeout_of(const nlohmann::json& args, int64_t fallback) {
  auto it = args.find("timeout");
  // Negative, fractional and non-numeric timeouts give the fallback, the same as none.
  return it != args.end() && it->is_number_unsigned() ? it->get<int64_t>() : fallback;
}

// Network and disk work: on the blocking pool, answered from there.
template <typename Work>
void on_updater_pool(App& app, Reply reply, Work work) {
  auto u = the_updater(app);
  // The closure holds its own shared pointer to the updater and owns the reply, since the command
  // has returned by the time the pool runs it.
  app.env().schedule_blocking([u, reply = std::move(reply), work]() mutable {
    try {
      work(*u, reply);
    } catch (const std::exception& e) {
      // An exception becomes a rejection; otherwise it would leave the pool's task with the page's
      // promise never settled.
      reply.reject(e.what());
    }
  });
}

}  // namespace

// The three commands work on the same updater, so what one call leaves in it is there for the
// next: install takes its package from the updater, not from the page's arguments.
Plugin updater_plugin() {
  Plugin p{"updater", {}, {}, nullptr};
  p.commands["check"] = [](App& app, const nlohmann::json& args, Reply reply) {
    int64_t timeout = timeout_of(args, 60000);
    std::string current = app.version();
    on_updater_pool(app, std::move(reply), [timeout, current](updater::Updater& u, Reply& r) {
      auto found = u.check(timeout);
      if (!found.ok()) return r.reject(found.error().detail());
      // A check that succeeds but finds no update answers null, which the page can tell from a
      // failed check.
      if (!found.value()) return r.resolve(nullptr);
      // The rid is a constant because there is a single updater; download and install do not read
      // one.
      r.resolve(nlohmann::json{{"rid", 1}, {"version", *found.value()}, {"currentVersion", current}});
    });
  };
  p.commands["download"] = [](App& app, const nlohmann::json& args, Reply reply) {
    int64_t timeout = timeout_of(args, 900000);
    on_updater_pool(app, std::move(reply), [timeout](updater::Updater& u, Reply& r) {
      auto done = u.download(timeout);
      if (!done.ok()) return r.reject(done.error().detail());
      r.resolve(nullptr);
    });
  };
  p.commands["install"] = [](App& app, const nlohmann::json&, Reply reply) {
    std::string executable = app.executable_path();
    on_updater_pool(app, std::move(reply), [executable](updater::Updater& u, Reply& r) {
      auto package = u.verified_package();
      // Install does no download of its own: without a verified package in the updater it stops
      // before any file is touched.
      if (!package) return r.reject("nothing verified to install");
      if (executable.empty()) return r.reject("the program's own path is unknown");
      auto installed = updater::install_package(executable, *package, static_cast<int64_t>(getpid()));
      if (!installed.ok()) return r.reject(installed.error().detail());
      log::warn("app_lib::updater", "[updater] installed the update at " + executable);
      r.resolve(nullptr);
    });
  };
  return p;
}

Plugin app_plugin() {
  Plugin p{"app", {}, {}, nullptr};
  using Field = std::string config::Identity::*;
  // Makes a handler for one identity field from a pointer to that member, so version, name and
  // identifier share a body. The value is read when the command runs.
  auto answer = [](Field field) {
    return [field](App& app, const nlohmann::json&, Reply reply) {
      reply.resolve(app.context().config.identity.*field);
    };
  };
  p.commands["version"] = answer(&config::Identity::version);
  p.commands["name"] = answer(&config::Identity::product_name);
  p.commands["identifier"] = answer(&config::Identity::identifier);
  p.commands["app_shell_version"] = [](App&, const nlohmann::json&, Reply reply) { reply.resolve(PELLIMAR_VERSION); };
  p.commands["supports_multiple_windows"] = [](App&, const nlohmann::json&, Reply reply) {
    reply.resolve(false);
  };
  return p;
}

Plugin window_plugin() {
  Plugin p{"window", {}, {}, nullptr};
  p.commands["set_theme"] = [](App& app, const nlohmann::json& args, Reply reply) {
    // Null, a missing value and a value that is not a string all leave this empty, and the empty
    // theme is passed on as "neither light nor dark".
    std::string theme;
    if (args.contains("value") && args["value"].is_string()) theme = args["value"].get<std::string>();
    if (!theme.empty() && theme != "light" && theme != "dark") {
      reply.reject("invalid args `value` for command `set_theme`: expected \"light\", \"dark\" or null");
      return;
    }
    app.set_main_window_theme(theme);
    reply.resolve(nullptr);
  };
  p.commands["set_focus"] = [](App& app, const nlohmann::json&, Reply reply) {
    app.focus_main_window();
    reply.resolve(nullptr);
  };
  p.commands["set_title"] = [](App& app, const nlohmann::json& args, Reply reply) {
    if (!args.contains("value") || !args["value"].is_string()) {
      reply.reject("invalid args `value` for command `set_title`: expected a string");
      return;
    }
    std::string title = args["value"].get<std::string>();
    // The window is looked up when the task runs, as it may be gone by then. The reply does not
    // wait for this: it says the change was posted, not that it was made.
    app.run_on_main_thread([&app, title] {
      if (GtkWindow* w = app.main_gtk_window()) gtk_window_set_title(w, title.c_str());
    });
    reply.resolve(nullptr);
  };
  p.commands["unminimize"] = [](App& app, const nlohmann::json&, Reply reply) {
    app.run_on_main_thread([&app] {
      if (GtkWindow* w = app.main_gtk_window()) gtk_window_deiconify(w);
    });
    reply.resolve(nullptr);
  };
  // The page's close handling: "close" is a close request, as the close
  // button makes; "destroy" closes without one (the page let the close go).
  p.commands["close"] = [](App& app, const nlohmann::json&, Reply reply) {
    if (GtkWindow* w = app.main_gtk_window()) gtk_window_close(w);
    reply.resolve(nullptr);
  };
  p.commands["destroy"] = [](App& app, const nlohmann::json&, Reply reply) {
    // Answered first: the page's promise cannot be answered once its window is gone.
    reply.resolve(nullptr);
    app.run_on_main_thread([&app] {
      if (GtkWindow* w = app.main_gtk_window()) gtk_widget_destroy(GTK_WIDGET(w));
    });
  };
  return p;
}

Plugin webview_plugin() {
  Plugin p{"webview", {}, {}, nullptr};
  p.commands["set_webview_zoom"] = [](App& app, const nlohmann::json& args, Reply reply) {
    // Zero and negative factors are refused here, before they reach the web view.
    if (!args.contains("value") || !args["value"].is_number() || args["value"].get<double>() <= 0) {
      reply.reject("invalid args `value` for command `set_webview_zoom`: expected a positive number");
      return;
    }
    app.set_main_webview_zoom(args["value"].get<double>());
    reply.resolve(nullptr);
  };
  return p;
}

Plugin path_plugin() {
  Plugin p{"path", {}, {}, nullptr};
  p.commands["resolve_directory"] = [](App& app, const nlohmann::json& args, Reply reply) {
    if (!args.contains("directory") || !args["directory"].is_number_integer()) {
      reply.reject("invalid args `directory` for command `resolve_directory`: expected an integer");
      return;
    }
    auto special = [](GUserDirectory d) -> std::string {
      // GLib returns null for a folder the user's desktop has not set up, and a std::string cannot
      // be built from null.
      const char* dir = g_get_user_special_dir(d);
      return dir ? dir : "";
    };
    // Stays empty for a number without a case, a user folder that is not set up or a failed log
    // lookup; all of these end in "unknown path" below. With no documents folder, for example, 6
    // is rejected just like 99.
    std::string out;
    switch (args["directory"].get<int>()) {
      case 2: out = g_get_user_cache_dir(); break;
      case 3: out = g_get_user_config_dir(); break;
      case 4: case 5: out = g_get_user_data_dir(); break;
      case 6: out = special(G_USER_DIRECTORY_DOCUMENTS); break;
      case 7: out = special(G_USER_DIRECTORY_DOWNLOAD); break;
      case 8: out = special(G_USER_DIRECTORY_PICTURES); break;
      case 12: out = g_get_tmp_dir(); break;
      case 13: out = app.config_dir(); break;
      case 17:
        if (auto logs = release_log::log_directory(app.env(), app.context().config.identity.identifier); logs.ok())
          out = logs.value();
        break;
      case 18: out = special(G_USER_DIRECTORY_DESKTOP); break;
      case 21: out = g_get_home_dir(); break;
      default: break;
    }
    if (out.empty()) reply.reject("unknown path");
    else reply.resolve(out);
  };
  return p;
}

}  // namespace app_lib::shell
