/*
 * Gives the quit protocol and the frame persistence their hold on the main window, through two
 * adapters that keep a reference to the App and no window pointer. Calls fetch the window from the
 * App when they need it, so a window that is gone shows up as false, an empty answer or an
 * "unavailable" error rather than a dangling pointer. The quit adapter also moves work between
 * threads: timers and the exit watchdog sleep on detached threads, while exits are posted to the
 * main loop. The App must outlive both adapters.
 */
#include "shell/main_window_gtk.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace app_lib::shell {

namespace {

constexpr std::chrono::seconds kWedgedMainLoopGrace{3};

class GtkQuitHost : public quit::QuitHost {
 public:
  GtkQuitHost(App& app, std::shared_ptr<quit::QuitState> state) : app_(app), state_(std::move(state)) {}

  quit::QuitState& state() override { return *state_; }

  bool request_main_window_close() override {
    GtkWindow* w = app_.main_gtk_window();
    // False tells the caller there is no window to ask; true says only that the request was made,
    // since the page may still hold the close.
    if (!w) return false;
    // The same delete event as the close button, delivered from the main loop.
    gtk_window_close(w);
    return true;
  }

  void destroy_main_window() override {
    // Destroying sends no delete event, so the page gets no chance to hold this close.
    if (GtkWindow* w = app_.main_gtk_window()) gtk_widget_destroy(GTK_WIDGET(w));
  }

  void exit_app(int code) override {
    // Shared by the posted task and the watchdog thread, so whichever ends last frees it. The flag
    // is set before exit runs: an exit that has started is not cut short, however long it takes.
    auto reached = std::make_shared<std::atomic<bool>>(false);
    App* app = &app_;
    app_.run_on_main_thread([app, reached, code] {
      reached->store(true);
      app->exit(code);
    });
    std::thread([reached, code] {
      std::this_thread::sleep_for(kWedgedMainLoopGrace);
      // _exit skips exit handlers and static destructors, which could wait on whatever blocks the
      // main thread.
      if (!reached->load()) ::_exit(code);
    }).detach();
  }

  void post_to_main(Task task) override { app_.run_on_main_thread(std::move(task)); }

  void start_timer(std::chrono::milliseconds delay, Task task) override {
    // The task runs on the timer's own thread, so work on the window has to go through
    // post_to_main from there. A started timer cannot be cancelled.
    std::thread([delay, task = std::move(task)] {
      std::this_thread::sleep_for(delay);
      task();
    }).detach();
  }

 private:
  App& app_;
  std::shared_ptr<quit::QuitState> state_;
};

// GTK 3 measures windows in logical pixels; the port reports physical ones
// (logical times the scale factor), as frame persistence expects.
//
// Position and size are the ones gtk_window_move and gtk_window_resize take:
// the window manager's frame corner and the client size. The frame's own size
// is unknown before the window is first mapped, so a size that included it
// could not be put back and the window would grow by its title bar at every
// launch.
class GtkMainWindowPort : public window_state::MainWindowPort {
 public:
  explicit GtkMainWindowPort(App& app) : app_(app) {}

  bool exists() override { return app_.main_gtk_window() != nullptr; }

  Result<bool> is_fullscreen() override { return has_state(GDK_WINDOW_STATE_FULLSCREEN); }
  Result<bool> is_minimized() override { return has_state(GDK_WINDOW_STATE_ICONIFIED); }

  Result<double> scale_factor() override {
    GtkWindow* w = app_.main_gtk_window();
    if (!w) return Error::unavailable("no main window");
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
  }

  Result<window_state::PhysicalPoint> outer_position() override {
    GtkWindow* w = app_.main_gtk_window();
    if (!w) return Error::unavailable("no main window");
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return window_state::PhysicalPoint{x * s, y * s};
  }

  Result<window_state::PhysicalSize> outer_size() override { return size(); }
  Result<window_state::PhysicalSize> inner_size() override { return size(); }

  std::optional<window_state::MonitorInfo> primary_monitor() override {
    GdkDisplay* d = display();
    GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
    if (!m) return std::nullopt;
    return info(m);
  }

  std::vector<window_state::MonitorInfo> available_monitors() override {
    std::vector<window_state::MonitorInfo> out;
    GdkDisplay* d = display();
    if (!d) return out;
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i)
      if (GdkMonitor* m = gdk_display_get_monitor(d, i)) out.push_back(info(m));
    return out;
  }

  Result<void> set_inner_size(uint32_t width, uint32_t height) override {
    GtkWindow* w = app_.main_gtk_window();
    if (!w) return Error::unavailable("no main window");
    // The arguments reach GTK unscaled and are read as logical pixels, while size() reports
    // physical ones: 800 by 600 set here is reported as 1600 by 1200 at scale 2.
    gtk_window_resize(w, static_cast<int>(width), static_cast<int>(height));
    return Ok();
  }

  Result<void> set_position(int32_t x, int32_t y) override {
    GtkWindow* w = app_.main_gtk_window();
    if (!w) return Error::unavailable("no main window");
    gtk_window_move(w, x, y);
    return Ok();
  }

  Result<void> show() override {
    GtkWindow* w = app_.main_gtk_window();
    if (!w) return Error::unavailable("no main window");
    gtk_widget_show(GTK_WIDGET(w));
    return Ok();
  }

  Result<void> set_focus() override {
    GtkWindow* w = app_.main_gtk_window();
    if (!w) return Error::unavailable("no main window");
    gtk_window_present(w);
    return Ok();
  }

  void show_all_windows() override {
    GtkApplication* a = app_.gtk_application();
    if (!a) return;
    for (GList* l = gtk_application_get_windows(a); l; l = l->next) gtk_widget_show(GTK_WIDGET(l->data));
  }

  bool can_position() override {
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* d = display();
    // Wayland gives a client no way to place its own top-level windows, so a saved position cannot
    // be applied there.
    if (d && GDK_IS_WAYLAND_DISPLAY(d)) return false;
#endif
    return true;
  }

 private:
  GdkDisplay* display() {
    GtkWindow* w = app_.main_gtk_window();
    return w ? gtk_widget_get_display(GTK_WIDGET(w)) : gdk_display_get_default();
  }

  Result<bool> has_state(GdkWindowState flag) {
    GtkWindow* w = app_.main_gtk_window();
    if (!w) return Error::unavailable("no main window");
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    // Before the widget is realised it has no GdkWindow; it then counts as neither fullscreen nor
    // minimised, which is not an error.
    return gw != nullptr && (gdk_window_get_state(gw) & flag) != 0;
  }

  Result<window_state::PhysicalSize> size() {
    GtkWindow* w = app_.main_gtk_window();
    if (!w) return Error::unavailable("no main window");
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    // Clamped at zero because a negative int cast to uint32_t would wrap to a huge size.
    return window_state::PhysicalSize{static_cast<uint32_t>(std::max(0, width * s)),
                                      static_cast<uint32_t>(std::max(0, height * s))};
  }

  static window_state::MonitorInfo info(GdkMonitor* m) {
    GdkRectangle r{};
    gdk_monitor_get_geometry(m, &r);
    // The monitor's own factor scales its origin as well as its size: a 1920 by 1080 monitor at x
    // 1920 with scale 2 becomes 3840 by 2160 at x 3840.
    int s = gdk_monitor_get_scale_factor(m);
    return {r.x * s, r.y * s, static_cast<uint32_t>(std::max(0, r.width * s)),
            static_cast<uint32_t>(std::max(0, r.height * s)), static_cast<double>(s)};
  }

  App& app_;
};

}  // namespace

std::shared_ptr<quit::QuitHost> make_quit_host(App& app, std::shared_ptr<quit::QuitState> state) {
  return std::make_shared<GtkQuitHost>(app, std::move(state));
}

std::unique_ptr<window_state::MainWindowPort> make_main_window_port(App& app) {
  return std::make_unique<GtkMainWindowPort>(app);
}

}  // namespace app_lib::shell
