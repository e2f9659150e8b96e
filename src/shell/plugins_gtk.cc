#include "shell/plugins_gtk.h"

#include <gtk/gtk.h>

#include "config/permissions.h"
#include "core/log.h"
#include "lib/init_scripts.h"

namespace app_lib::shell {

Plugin dialog_plugin() {
  // WebKitGTK already answers alert() and confirm() with native GTK dialogs,
  // so the plug-in needs no page script of its own here.
  return Plugin{"dialog", {}, {}, nullptr};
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
  return p;
}

Plugin clipboard_plugin() {
  Plugin p{"clipboard-manager", {}, {}, nullptr};
  p.commands["write_text"] = [](App& app, const nlohmann::json& args, Reply reply) {
    std::string text;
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

Plugin updater_plugin() {
  Plugin p{"updater", {}, {}, nullptr};
  // No update server is reachable from this build: a check finds nothing.
  p.commands["check"] = [](App&, const nlohmann::json&, Reply reply) { reply.resolve(nullptr); };
  return p;
}

Plugin app_plugin() {
  Plugin p{"app", {}, {}, nullptr};
  using Field = std::string config::Identity::*;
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
    if (!args.contains("value") || !args["value"].is_number() || args["value"].get<double>() <= 0) {
      reply.reject("invalid args `value` for command `set_webview_zoom`: expected a positive number");
      return;
    }
    app.set_main_webview_zoom(args["value"].get<double>());
    reply.resolve(nullptr);
  };
  return p;
}

}  // namespace app_lib::shell
