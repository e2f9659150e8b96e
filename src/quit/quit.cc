#include "quit/quit.h"

namespace app_lib::quit {

void request_quit(const std::shared_ptr<QuitHost>& host) {
  uint64_t g = host->state().begin_quit();
  quit_timer(host, g);
  // Delivered like a click on the close button, so the page sees it through
  // note_close_requested as well.
  (void)host->request_main_window_close();
}

void note_close_requested(const std::shared_ptr<QuitHost>& host) {
  uint64_t g = host->state().begin_close();
  close_watchdog(host, g);
}

void quit_timer(const std::shared_ptr<QuitHost>& host, uint64_t generation) {
  host->start_timer(kQuitTimeout, [host, generation] {
    if (host->state().quit_still_pending(generation)) host->exit_app(0);
  });
}

void close_watchdog(const std::shared_ptr<QuitHost>& host, uint64_t generation) {
  host->start_timer(kCloseWatchdog, [host, generation] {
    // The guard and the generation are read on the main thread when the
    // watchdog fires, not now.
    host->post_to_main([host, generation] { force_close_if_unanswered(*host, generation); });
  });
}

void force_close_if_unanswered(QuitHost& host, uint64_t generation) {
  if (host.state().close_still_unanswered(generation)) host.destroy_main_window();
}

void quit_now(AppHandle& app) { app.exit(0); }

}  // namespace app_lib::quit
