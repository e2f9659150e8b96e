/*
 * Connects the page's event, menu and resource commands to state kept elsewhere: the App's page
 * listeners and the shared menu table. Handlers check what they need, do the work at once on the
 * calling thread and settle the reply before they return. Menu and resource commands hold the
 * table's lock for the whole call, the reply included.
 */
#include "shell/page_plugins_gtk.h"

#include "file_menu/menu_interface.h"
#include "file_menu/menu_resources.h"

namespace app_lib::shell {

namespace {

using json = nlohmann::json;

void answer(const Reply& reply, const Result<json>& result) {
  if (result.ok()) reply.resolve(result.value());
  else reply.reject(result.error().detail());
}

}  // namespace

Plugin event_plugin() {
  Plugin p{"event", {}, {}, nullptr};
  p.commands["listen"] = [](App& app, const json& args, Reply reply) {
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
      reply.reject("invalid args `event` for command `listen`: expected a string");
      return;
    }
    // The id given back here is the only handle for unlisten. Listening twice to one event gives
    // two ids, and the event stays subscribed until both are removed.
    reply.resolve(app.page_listeners().add(args["event"].get<std::string>()));
  };
  p.commands["unlisten"] = [](App& app, const json& args, Reply reply) {
    // Only unsigned integers pass, so -1 or 1.5 is rejected here. An unknown id is accepted below
    // and removes nothing.
    if (!args.is_object() || !args.contains("eventId") || !args["eventId"].is_number_unsigned()) {
      reply.reject("invalid args `eventId` for command `unlisten`: expected a listener id");
      return;
    }
    app.page_listeners().remove(args["eventId"].get<uint64_t>());
    reply.resolve(nullptr);
  };
  return p;
}

Plugin menu_plugin() {
  Plugin p{"menu", {}, {}, nullptr};
  for (const char* name : {"append", "create_default", "get", "insert", "is_enabled", "items", "prepend", "remove",
                           "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                           "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_enabled", "set_text",
                           "text"}) {
    // One body serves all the names; each closure keeps its own copy of the name, which
    // menu_command uses to choose the operation.
    p.commands[name] = [command = std::string(name)](App& app, const json& args, Reply reply) {
      auto resources = app.states().try_get<file_menu::MenuResources>();
      if (!resources) {
        reply.reject("the menu is not available");
        return;
      }
      auto table = resources->lock();
      answer(reply, file_menu::menu_command(*table, command, args, app.context().config.identity.product_name));
    };
  }
  return p;
}

Plugin resources_plugin() {
  Plugin p{"resources", {}, {}, nullptr};
  p.commands["close"] = [](App& app, const json& args, Reply reply) {
    auto resources = app.states().try_get<file_menu::MenuResources>();
    if (!resources) {
      reply.reject("the menu is not available");
      return;
    }
    auto table = resources->lock();
    answer(reply, file_menu::close_resource(*table, args));
  };
  return p;
}

}  // namespace app_lib::shell
