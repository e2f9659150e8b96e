#pragma once

// The main window as the quit protocol and the frame persistence see it, over
// GTK. Both adapters live as long as the process; they reach the window only
// on the main thread.

#include <memory>

#include "quit/quit.h"
#include "shell/shell.h"
#include "window_state/window_port.h"

namespace app_lib::shell {

// Timers run on detached threads; an exit requested from one goes through the
// main loop, and ends the process directly when the main loop has not picked
// it up within a grace period (a wedged main thread must not keep the
// application alive).
std::shared_ptr<quit::QuitHost> make_quit_host(App& app, std::shared_ptr<quit::QuitState> state);

std::unique_ptr<window_state::MainWindowPort> make_main_window_port(App& app);

}  // namespace app_lib::shell
