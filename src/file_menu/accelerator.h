#pragma once

// Menu accelerators as the page writes them ("CmdOrCtrl+Shift+S", "Ctrl+Tab",
// "CmdOrCtrl+=") in the form GTK parses ("<Primary><Shift>s").

#include <optional>
#include <string>

namespace app_lib::file_menu {

// Nothing for an accelerator without a key, with an unknown modifier or key,
// or with two keys.
std::optional<std::string> gtk_accelerator(const std::string& accelerator);

}  // namespace app_lib::file_menu
