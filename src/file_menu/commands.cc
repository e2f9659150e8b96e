/*
 * Connects the four File menu commands to the functions that carry them out. Each handler fetches
 * the shared menu table and, where needed, the menu state from the app, passes on the arguments
 * and the calling webview, and turns the outcome into a resolve or a reject. Three answer before
 * returning; setting the recents answers from a callback.
 */
#include "file_menu/commands.h"

#include "file_menu/file_menu.h"

namespace app_lib::file_menu {

namespace {

// An error reaches the page as its detail text alone.
void answer(CommandCall& call, Result<nlohmann::json> result) {
  if (result.ok()) call.reply.resolve(result.value());
  else call.reply.reject(result.error().detail());
}

}  // namespace

void register_file_menu_commands(Router& router) {
  using T = ArgType;
  router.add({"file_menu_bind", CommandMode::kSync, {{"channel", T::kChannel}}, [](CommandCall& call) {
    auto& states = call.app.states();
    // The channel keeps a pointer to the app, which must therefore outlive the binding.
    answer(call, bind_page(states.get<MenuResources>(), states.get<FileMenuState>(), call.webview,
                           PageChannel{call.args.channel("channel"), &call.app}));
  }});
  router.add({"file_menu_create", CommandMode::kSync, {{"options", T::kObject}}, [](CommandCall& call) {
    answer(call, create_object(call.app.states().get<MenuResources>(), call.webview, call.args.json("options")));
  }});
  router.add({"file_menu_install", CommandMode::kSync, {{"rid", T::kInteger}, {"snapshot", T::kObject}},
              [](CommandCall& call) {
    auto& states = call.app.states();
    answer(call, install_menu(states.get<MenuResources>(), states.get<FileMenuState>(), call.webview,
                              call.args.integer("rid"), call.args.json("snapshot")));
  }});
  router.add({"file_menu_set_recents", CommandMode::kAsync, {{"texts", T::kStringList}, {"enabled", T::kBool}},
              [](CommandCall& call) {
    auto& states = call.app.states();
    // The callback owns a copy of the reply, since it may run after this handler has returned and
    // `call` is gone.
    set_recents(call.env, states.get<MenuResources>(), states.get<FileMenuState>(), call.webview,
                call.args.strings("texts"), call.args.boolean("enabled"), [reply = call.reply](Result<void> r) {
                  if (r.ok()) reply.resolve(nullptr);
                  else reply.reject(r.error().detail());
                });
  }});
}

}  // namespace app_lib::file_menu
