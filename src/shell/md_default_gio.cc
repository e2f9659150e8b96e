/*
 * Reads and changes the desktop's default application for Markdown through GIO. The registry is
 * asked again on each query, so changes made elsewhere are seen; only this program's own id is
 * stored. GIO's objects are turned into plain id and name strings before their references are
 * dropped, and an id from that list is what set_default takes back.
 */
#include "shell/md_default_gio.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace app_lib::shell {

namespace {

constexpr const char* kMarkdownType = "text/markdown";

md_default::MarkdownHandler handler_of(GAppInfo* info) {
  // GIO may have no id for an application; that becomes an empty string, as a std::string cannot
  // be built from null.
  const char* id = g_app_info_get_id(info);
  const char* name = g_app_info_get_display_name(info);
  return {id ? id : "", name ? name : ""};
}

class GioMarkdownApps : public md_default::MarkdownApps {
 public:
  explicit GioMarkdownApps(std::string own_id) : own_id_(std::move(own_id)) {}

  std::optional<md_default::MarkdownHandler> current_default() override {
    GAppInfo* info = g_app_info_get_default_for_type(kMarkdownType, FALSE);
    if (!info) return std::nullopt;
    auto h = handler_of(info);
    g_object_unref(info);
    // Without an id the handler could not be named to set_default, so it counts as no default.
    if (h.id.empty()) return std::nullopt;
    return h;
  }

  std::vector<md_default::MarkdownHandler> handlers() override {
    std::vector<md_default::MarkdownHandler> out;
    GList* all = g_app_info_get_all_for_type(kMarkdownType);
    for (GList* l = all; l; l = l->next) out.push_back(handler_of(G_APP_INFO(l->data)));
    g_list_free_full(all, g_object_unref);
    return out;
  }

  std::string own_id() override { return own_id_; }

  Result<void> set_default(const std::string& id) override {
    GDesktopAppInfo* info = g_desktop_app_info_new(id.c_str());
    // Null when no usable desktop file has this id, for instance because the application was
    // uninstalled after the list was read.
    if (!info) return Error::not_found(md_default::kNoLongerAvailable);
    GError* error = nullptr;
    gboolean ok = g_app_info_set_as_default_for_type(G_APP_INFO(info), kMarkdownType, &error);
    g_object_unref(info);
    if (ok) return Ok();
    std::string message = "The system could not change the default application (" +
                          std::string(error ? error->message : "unknown error") + ")";
    if (error) g_error_free(error);
    return Error::io(message);
  }

 private:
  std::string own_id_;
};

}  // namespace

std::shared_ptr<md_default::MarkdownApps> gio_markdown_apps(std::string own_id) {
  return std::make_shared<GioMarkdownApps>(std::move(own_id));
}

}  // namespace app_lib::shell
