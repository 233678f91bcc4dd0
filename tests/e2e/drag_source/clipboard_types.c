/* Prints the types that the desktop's clipboard (CLIPBOARD) offers now, one
 * a line, as another program pasting from it would see them, and, for an
 * image, "image <width>x<height>".
 *
 *   clipboard_types */

#include <gtk/gtk.h>
#include <stdio.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GdkAtom* targets = NULL;
  gint count = 0;
  if (gtk_clipboard_wait_for_targets(clipboard, &targets, &count)) {
    for (gint i = 0; i < count; ++i) {
      gchar* name = gdk_atom_name(targets[i]);
      printf("%s\n", name);
      g_free(name);
    }
    g_free(targets);
  }
  GdkPixbuf* image = gtk_clipboard_wait_for_image(clipboard);
  if (image) {
    printf("image %dx%d\n", gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image));
    g_object_unref(image);
  }
  return 0;
}
