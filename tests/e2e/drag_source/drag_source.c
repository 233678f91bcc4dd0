/* A GTK 3 drag source, as a file manager is one: a window whose whole area
 * can be dragged, offering the files named on the command line as
 * text/uri-list (and nothing else). It prints "ready" once on screen and
 * "sent" each time a drop target took the data.
 *
 *   drag_source <file>...
 *
 * The window is titled "Drag source", 300x300, at the screen's top left. */

#include <gtk/gtk.h>
#include <stdio.h>

static gchar** uris;

static void data_get_cb(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint info,
                        guint time, gpointer user_data) {
  (void)widget, (void)context, (void)info, (void)time, (void)user_data;
  gtk_selection_data_set_uris(data, uris);
  printf("sent\n");
  fflush(stdout);
}

static gboolean mapped_cb(GtkWidget* widget, GdkEvent* event, gpointer user_data) {
  (void)widget, (void)event, (void)user_data;
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) {
    fprintf(stderr, "usage: drag_source <file>...\n");
    return 2;
  }
  uris = g_new0(gchar*, argc);
  for (int i = 1; i < argc; ++i) {
    GFile* file = g_file_new_for_commandline_arg(argv[i]);
    uris[i - 1] = g_file_get_uri(file);
    g_object_unref(file);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 300);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(window), area);
  static const GtkTargetEntry targets[] = {{"text/uri-list", 0, 0}};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(data_get_cb), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(mapped_cb), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
