#pragma once

#include "ipc/router.h"

namespace app_lib::html_frame {

// Registers html_frame_open and html_frame_close. Needs HtmlFrames in the
// managed state.
void register_html_frame_commands(Router& router);

}  // namespace app_lib::html_frame
