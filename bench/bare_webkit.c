// The floor for bench/startup: a GtkWindow holding one empty WebKitWebView and
// nothing else. Whatever Pellimar spends beyond this is ours to explain.
//
// Prints, to stderr, the same two lines the host prints under PELLIMAR_STARTUP_TRACE=1:
//   [startup] mapped <ms>         the window's first map-event
//   [startup] first-content <ms>  the page's first animation frame reached the host
// in milliseconds of CLOCK_MONOTONIC since PELLIMAR_STARTUP_T0_NS (the launcher's
// clock just before exec), or since main() when that variable is absent.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static gint64 t0_ns;

static gint64 monotonic_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (gint64)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static void mark(const char *what) {
  fprintf(stderr, "[startup] %s %.1f\n", what, (monotonic_ns() - t0_ns) / 1e6);
  fflush(stderr);
}

static gboolean on_map_event(GtkWidget *window, GdkEvent *event, gpointer data) {
  static gboolean seen;
  if (!seen) {
    seen = TRUE;
    mark("mapped");
  }
  return FALSE;
}

static void on_first_frame(WebKitUserContentManager *manager, WebKitJavascriptResult *result, gpointer data) {
  static gboolean seen;
  if (!seen) {
    seen = TRUE;
    mark("first-content");
  }
}

static const char PAGE[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head><body>"
    "<script>requestAnimationFrame(function () {"
    "  window.webkit.messageHandlers.startup.postMessage('first-frame');"
    "});</script></body></html>";

int main(int argc, char **argv) {
  const char *t0 = getenv("PELLIMAR_STARTUP_T0_NS");
  t0_ns = (t0 && *t0) ? g_ascii_strtoll(t0, NULL, 10) : monotonic_ns();

  gtk_init(&argc, &argv);

  WebKitUserContentManager *manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-received::startup", G_CALLBACK(on_first_frame), NULL);
  webkit_user_content_manager_register_script_message_handler(manager, "startup");

  GtkWidget *view = webkit_web_view_new_with_user_content_manager(manager);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare webkit");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map_event), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);

  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), PAGE, NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
