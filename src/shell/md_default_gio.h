#pragma once

#include <memory>
#include <string>

#include "md_default/md_default.h"

namespace app_lib::shell {

// The default Markdown application through GIO's MIME registry (desktop
// files and mimeapps.list). `own_id` is this program's desktop file id.
std::shared_ptr<md_default::MarkdownApps> gio_markdown_apps(std::string own_id);

}  // namespace app_lib::shell
