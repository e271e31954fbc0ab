// The yardstick for the benchmarks: the least a GTK 3 + WebKitGTK program
// does to show a page in a 1280x860 window. Usage:
//   minimal_webview [--matched] <url>
// With --matched it draws as halvane does on this machine: without a GPU
// render node, on the CPU, with WebKit's DMA-BUF renderer switched off (not
// over a value the caller set). Without it, WebKit's defaults stay, software
// GL included: that floor shows what the switch itself is worth.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "platform/gpu.h"

int main(int argc, char** argv) {
  const bool matched = argc > 1 && std::strcmp(argv[1], "--matched") == 0;
  if (argc < (matched ? 3 : 2)) return 2;
  const char* url = argv[matched ? 2 : 1];
  const bool draws_on_cpu = matched && !halvane::platform::has_gpu_render_node();
  if (draws_on_cpu) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Halvane");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  GtkWidget* view = webkit_web_view_new();
  if (draws_on_cpu) {
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
