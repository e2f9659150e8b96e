// Runs the Markdown pipeline benchmark page inside a real WebKitGTK web view:
// the page's JavaScript engine is the one the product runs in, so the figures
// mean what users will see. Loads the page given as a file URI, waits for its
// one "bench" message, prints it to stdout and exits (status 2 on timeout).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdio.h>
#include <stdlib.h>

static int exit_status = 2;

static void on_result(WebKitUserContentManager *manager, WebKitJavascriptResult *result, gpointer data) {
  JSCValue *value = webkit_javascript_result_get_js_value(result);
  char *text = jsc_value_to_string(value);
  printf("%s\n", text);
  fflush(stdout);
  g_free(text);
  exit_status = 0;
  gtk_main_quit();
}

static gboolean on_timeout(gpointer data) {
  fprintf(stderr, "benchmark page did not report within the time limit\n");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE-URI [TIMEOUT-SECONDS]\n", argv[0]);
    return 64;
  }
  gtk_init(&argc, &argv);
  guint timeout = argc > 2 ? (guint)atoi(argv[2]) : 600;

  WebKitUserContentManager *manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-received::bench", G_CALLBACK(on_result), NULL);
  webkit_user_content_manager_register_script_message_handler(manager, "bench");

  GtkWidget *view = webkit_web_view_new_with_user_content_manager(manager);
  WebKitSettings *settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  // The page is a local file that loads its script next to it.
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);

  g_timeout_add_seconds(timeout, on_timeout, NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return exit_status;
}
