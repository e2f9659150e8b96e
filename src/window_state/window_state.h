#pragma once

// Main window frame persistence: the last frame is kept while the window moves
// or resizes, written to `window-state.json` in the configuration directory at
// every close request, at the window's destruction and at exit, and restored
// (fitted onto an attached monitor) before the window is first shown.
// Everything runs on the main thread. Log target app_lib::window_state.

#include <optional>
#include <string>

#include "core/app_handle.h"
#include "core/env.h"
#include "window_state/frame_cache.h"
#include "window_state/window_port.h"

namespace app_lib::window_state {

inline constexpr const char* kStateFileName = "window-state.json";

// The file content: {"main": frame} indented by two spaces, keys in the order
// main; x, y, width, height; no final newline.
std::string serialize_window_state(const WindowFrame& frame);
// The frame under "main", or nothing for a file that does not parse or has no
// frame. Validity is the caller's check.
std::optional<WindowFrame> parse_window_state(const std::string& text);

// What the steps below work with.
struct FrameContext {
  Env& env;
  AppHandle& app;
  MainWindowPort& window;
  MainWindowFrameCache& cache;
};

// The current valid frame of "main" in logical units; nothing when there is no
// window, it is fullscreen or minimised, or its frame cannot be read.
std::optional<WindowFrame> measure_main_frame(MainWindowPort& window);
void remember_frame(MainWindowFrameCache& cache, const WindowFrame& frame);
// `window-state.json` in the configuration directory; nothing (logged) without one.
std::optional<std::string> state_path(AppHandle& app);
// Writes the measured frame, else the cached one; nothing when neither is valid.
void save_window_state(FrameContext& ctx);
// Restores the saved frame of "main", shows it, and after an applied update
// brings it to the front. Called once by the setup hook.
void restore_main_window(FrameContext& ctx, bool after_applied_update);

enum class FrameEvent { kMoved, kResized, kCloseRequested, kDestroyed, kExit };
// Moves and resizes of "main" refresh the cache; close requests, destruction
// and the Exit run event save.
void on_run_event(FrameContext& ctx, FrameEvent event);

// The monitor fit of the restore step, exposed for tests: `frame` unchanged
// when every corner lies on some monitor, else fitted into the monitor it
// overlaps most (else the primary, else the first); nothing without monitors.
std::optional<WindowFrame> fit_to_monitors(const WindowFrame& frame, const std::vector<MonitorInfo>& monitors,
                                           const std::optional<MonitorInfo>& primary);

}  // namespace app_lib::window_state
