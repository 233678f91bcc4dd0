/*
 * Builds a GTK search bar and turns its signals into calls on the web page's find functions. The
 * text goes to the page from changed_cb, and the page answers through the listener set in the
 * constructor, which marks the entry or clears the mark. Every way of closing ends in the bar's
 * search mode going off, so the cleanup sits in mode_cb alone. The callbacks get this object as a
 * raw pointer, so they must be disconnected before it goes.
 */
#include "platform/gtk/find_bar.h"

#include <string>

#include "platform/gtk/guarded.h"

namespace kesta::platform::gtk {

FindBar::FindBar(GtkBox* content, WebPage& page) : m_page(page) {
  m_bar = GObjectPtr<GtkWidget>::ref(gtk_search_bar_new());
  gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(m_bar.get()), TRUE);
  // No reference is kept: the row's floating reference is taken by the bar when the row is added
  // to it.
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(row), GTK_STYLE_CLASS_LINKED);
  m_entry = GObjectPtr<GtkWidget>::ref(gtk_search_entry_new());
  gtk_entry_set_width_chars(GTK_ENTRY(m_entry.get()), 30);
  gtk_entry_set_placeholder_text(GTK_ENTRY(m_entry.get()), "Find in page");
  m_previous =
      GObjectPtr<GtkWidget>::ref(gtk_button_new_from_icon_name("go-up-symbolic", GTK_ICON_SIZE_BUTTON));
  gtk_widget_set_tooltip_text(m_previous.get(), "Previous match");
  m_next =
      GObjectPtr<GtkWidget>::ref(gtk_button_new_from_icon_name("go-down-symbolic", GTK_ICON_SIZE_BUTTON));
  gtk_widget_set_tooltip_text(m_next.get(), "Next match");
  gtk_box_pack_start(GTK_BOX(row), m_entry.get(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), m_previous.get(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), m_next.get(), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(m_bar.get()), row);
  // The entry sits inside the row, not directly in the bar, so the bar has to be told which entry
  // is its own.
  gtk_search_bar_connect_entry(GTK_SEARCH_BAR(m_bar.get()), GTK_ENTRY(m_entry.get()));
  gtk_box_pack_end(content, m_bar.get(), FALSE, FALSE, 0);
  // Shows the widgets, but the bar stays folded away until its search mode is turned on.
  gtk_widget_show_all(m_bar.get());

  g_signal_connect(m_entry.get(), "search-changed", G_CALLBACK(changed_cb), this);
  g_signal_connect(m_entry.get(), "activate", G_CALLBACK(next_cb), this);
  g_signal_connect(m_entry.get(), "next-match", G_CALLBACK(next_cb), this);
  g_signal_connect(m_entry.get(), "previous-match", G_CALLBACK(previous_cb), this);
  g_signal_connect(m_entry.get(), "stop-search", G_CALLBACK(stop_cb), this);
  g_signal_connect(m_next.get(), "clicked", G_CALLBACK(next_cb), this);
  g_signal_connect(m_previous.get(), "clicked", G_CALLBACK(previous_cb), this);
  g_signal_connect(m_bar.get(), "notify::search-mode-enabled", G_CALLBACK(mode_cb), this);
  m_page.set_find_listener([this](bool found) { show_result(found); });
}

FindBar::~FindBar() {
  // The page outlives the bar and its listener captures this, so it is emptied first.
  m_page.set_find_listener({});
  for (GtkWidget* widget : {m_bar.get(), m_entry.get(), m_next.get(), m_previous.get()})
    g_signal_handlers_disconnect_by_data(widget, this);
}

void FindBar::open() {
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(m_bar.get()), TRUE);
  gtk_widget_grab_focus(m_entry.get());
  // Opened again over a find still shown: the text is there to change.
  gtk_editable_select_region(GTK_EDITABLE(m_entry.get()), 0, -1);
}

// The rest of the closing happens in mode_cb, which the property change sets off.
void FindBar::close() { gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(m_bar.get()), FALSE); }

bool FindBar::is_open() const { return gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(m_bar.get())); }

void FindBar::changed_cb(GtkSearchEntry* entry, gpointer data) noexcept {
  auto* bar = static_cast<FindBar*>(data);
  guarded("the find bar", [&] {
    const std::string text = gtk_entry_get_text(GTK_ENTRY(entry));
    // With no text there is no search to report a result, so a mark left by an earlier failed one
    // is cleared here.
    if (text.empty()) {
      bar->m_page.stop_finding();
      bar->show_result(true);
    } else {
      bar->m_page.find(text);
    }
  });
}

void FindBar::next_cb(GtkWidget*, gpointer data) noexcept {
  guarded("the find bar", [&] { static_cast<FindBar*>(data)->m_page.find_next(); });
}

void FindBar::previous_cb(GtkWidget*, gpointer data) noexcept {
  guarded("the find bar", [&] { static_cast<FindBar*>(data)->m_page.find_previous(); });
}

void FindBar::stop_cb(GtkSearchEntry*, gpointer data) noexcept { static_cast<FindBar*>(data)->close(); }

void FindBar::mode_cb(GObject*, GParamSpec*, gpointer data) noexcept {
  auto* bar = static_cast<FindBar*>(data);
  // The property also changes on opening, when there is nothing to clean up.
  if (bar->is_open()) return;
  // Closed, by Escape or the close button: the matches go, and the keys go
  // back to the page.
  guarded("the find bar", [&] {
    bar->m_page.stop_finding();
    bar->show_result(true);
    gtk_widget_grab_focus(bar->m_page.widget());
  });
}

// A search without a match gives the entry the theme's error style; the next one that matches
// removes it.
void FindBar::show_result(bool found) {
  GtkStyleContext* style = gtk_widget_get_style_context(m_entry.get());
  if (found) {
    gtk_style_context_remove_class(style, GTK_STYLE_CLASS_ERROR);
  } else {
    gtk_style_context_add_class(style, GTK_STYLE_CLASS_ERROR);
  }
}

}  // namespace kesta::platform::gtk
