// The widgets of a page's menu on a display of the test's own: which GTK
// item each kind becomes (the items a tray's dbusmenu export understands),
// icons, shortcuts that leave the shell's own alone, and activations that
// arrive from a later turn of the loop.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/page_menu_widgets.h"

namespace kesta::platform::gtk {
namespace {

// Returns the shell's items in the order they are shown, so tests can index them as they filled
// menu.items. gtk_container_get_children hands the caller the list nodes but not the widgets,
// which is why only the list is freed. The pointers are borrowed and last no longer than the items
// in the shell.
std::vector<GtkWidget*> children_of(GtkWidget* shell) {
  std::vector<GtkWidget*> widgets;
  GList* list = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* each = list; each; each = each->next) widgets.push_back(GTK_WIDGET(each->data));
  g_list_free(list);
  return widgets;
}

// Sets only the kind, id and text. The rest keeps PageMenuItem's defaults, so a test spells out
// just the field it is about.
PageMenuItem entry(PageMenuItem::Kind kind, uint64_t id, std::string text) {
  PageMenuItem item;
  item.kind = kind;
  item.id = id;
  item.text = std::move(text);
  return item;
}

// Repeats one four-byte pixel for every position, so the buffer always fits its sides: side 2
// gives 2 * 2 * 4 = 16 bytes.
MenuIcon solid_icon(uint32_t side, std::vector<uint8_t> rgba_pixel) {
  auto pixels = std::make_shared<std::vector<uint8_t>>();
  for (uint32_t i = 0; i < side * side; ++i)
    pixels->insert(pixels->end(), rgba_pixel.begin(), rgba_pixel.end());
  return MenuIcon{side, side, pixels};
}

// Dispatches whatever is ready on the default main context and returns once nothing is. FALSE
// keeps the call from blocking when no source is ready.
void run_pending_idles() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// GTK is initialised once for the whole suite. gtk_init_check reports a missing display as FALSE,
// where gtk_init would end the process.
class PageMenuWidgets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
};

TEST_F(PageMenuWidgets, EachKindBecomesTheToolkitsOwnItem) {
  PageMenu menu;
  menu.id = 1;
  auto check = entry(PageMenuItem::Kind::check, 2, "Wrap _lines");
  check.checked = true;
  auto off = entry(PageMenuItem::Kind::normal, 3, "Off");
  off.enabled = false;
  auto sub = entry(PageMenuItem::Kind::submenu, 5, "More");
  // The nested items must end up in a menu of their own, so the top level still counts four items
  // below.
  sub.children = {entry(PageMenuItem::Kind::normal, 6, "Deeper"),
                  entry(PageMenuItem::Kind::separator, 7, "")};
  menu.items = {check, off, entry(PageMenuItem::Kind::separator, 4, ""), sub};

  auto built = build_page_menu(menu, [](uint64_t) {});
  ASSERT_TRUE(GTK_IS_MENU(built.get()));
  auto items = children_of(built.get());
  ASSERT_EQ(items.size(), 4u);
  ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(items[0]));
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[0])));
  // The page's text as it is: an underscore is no mnemonic.
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[0])), "Wrap _lines");
  EXPECT_FALSE(gtk_menu_item_get_use_underline(GTK_MENU_ITEM(items[0])));
  EXPECT_FALSE(GTK_IS_CHECK_MENU_ITEM(items[1]));
  EXPECT_FALSE(gtk_widget_get_sensitive(items[1]));
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items[2]));
  GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(items[3]));
  ASSERT_TRUE(GTK_IS_MENU(submenu));
  auto deeper = children_of(submenu);
  ASSERT_EQ(deeper.size(), 2u);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(deeper[0])), "Deeper");
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(deeper[1]));

  // Clearing removes the items but leaves the shell itself alive, since its children can still be
  // read afterwards.
  clear_menu_shell(GTK_MENU_SHELL(built.get()));
  EXPECT_TRUE(children_of(built.get()).empty());
}

TEST_F(PageMenuWidgets, AnIconIsAnImageItemThatAlwaysShowsItAtMenuSize) {
  PageMenu menu;
  auto small = entry(PageMenuItem::Kind::normal, 1, "Small");
  // A half-transparent pixel shows whether alpha survives: colours multiplied by it would turn 200
  // into about 100 and fail the comparison below.
  small.icon = solid_icon(2, {200, 10, 20, 128});
  auto big = entry(PageMenuItem::Kind::normal, 2, "Big");
  big.icon = solid_icon(64, {0, 0, 255, 255});
  auto broken = entry(PageMenuItem::Kind::normal, 3, "Broken");
  // Sides of 4 by 4 call for 4 * 4 * 4 = 64 bytes, and this buffer holds 3.
  broken.icon = MenuIcon{4, 4, std::make_shared<std::vector<uint8_t>>(3)};
  menu.items = {small, big, broken};
  auto built = build_page_menu(menu, [](uint64_t) {});
  auto items = children_of(built.get());
  ASSERT_EQ(items.size(), 3u);

  // GtkImageMenuItem is deprecated in GTK 3, so its type checks and calls would warn without this
  // pair of macros.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  for (int i : {0, 1}) {
    ASSERT_TRUE(GTK_IS_IMAGE_MENU_ITEM(items[i])) << i;
    // Without this flag GTK's own setting for images in menus decides whether the icon is seen.
    EXPECT_TRUE(gtk_image_menu_item_get_always_show_image(GTK_IMAGE_MENU_ITEM(items[i])));
  }
  GdkPixbuf* pixels =
      gtk_image_get_pixbuf(GTK_IMAGE(gtk_image_menu_item_get_image(GTK_IMAGE_MENU_ITEM(items[0]))));
  GdkPixbuf* scaled =
      gtk_image_get_pixbuf(GTK_IMAGE(gtk_image_menu_item_get_image(GTK_IMAGE_MENU_ITEM(items[1]))));
  // Pixels the wrong size for their sides show no icon rather than garbage.
  EXPECT_FALSE(GTK_IS_IMAGE_MENU_ITEM(items[2]));
  G_GNUC_END_IGNORE_DEPRECATIONS

  ASSERT_NE(pixels, nullptr);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixels));
  // The first four bytes are the top left pixel, in the order red, green, blue, alpha.
  const guint8* first = gdk_pixbuf_read_pixels(pixels);
  EXPECT_EQ(std::vector<int>(first, first + 4), (std::vector<int>{200, 10, 20, 128}));
  int side = 0;
  int unused = 0;
  // Asks GTK for the menu size rather than assuming one. Both outputs are passed, but the icon is
  // square, so the width alone serves for both checks: the 64-pixel icon must shrink to it.
  gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &side, &unused);
  ASSERT_NE(scaled, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(scaled), side);
  EXPECT_EQ(gdk_pixbuf_get_height(scaled), side);
}

TEST_F(PageMenuWidgets, ShortcutsWorkThroughTheWindowsGroupUnlessTheShellBindsTheKey) {
  auto group = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
  // The shell's Control-Q, bound first.
  GClosure* quit = g_cclosure_new(G_CALLBACK(+[] {}), nullptr, nullptr);
  // Connecting takes ownership of the new closure's floating reference, so the test has nothing to
  // release. This must come before build_page_menu, which can only respect keys already in the
  // group.
  gtk_accel_group_connect(group.get(), GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE, quit);

  PageMenu menu;
  auto keyed = entry(PageMenuItem::Kind::normal, 1, "Keyed");
  // The first two flags are Control and Shift, as the query below shows. The key is given as a
  // capital K but looked up as GDK_KEY_k, because an accelerator group works with lower-case key
  // values.
  keyed.accelerator = Accelerator{true, true, false, "K"};
  auto claims_quit = entry(PageMenuItem::Kind::normal, 2, "Page quit");
  claims_quit.accelerator = Accelerator{true, false, false, "Q"};
  auto unknown = entry(PageMenuItem::Kind::normal, 3, "Unknown key");
  unknown.accelerator = Accelerator{true, false, false, "NoSuchKey"};
  menu.items = {keyed, claims_quit, unknown};
  auto built = build_page_menu(
      menu, [](uint64_t) {}, group.get());
  auto items = children_of(built.get());
  ASSERT_EQ(items.size(), 3u);

  guint found = 0;
  // The returned entries belong to the group and are ignored; only their number matters.
  gtk_accel_group_query(group.get(), GDK_KEY_k,
                        static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK), &found);
  EXPECT_EQ(found, 1u);
  // The one entry is the shell's closure. Had the page's item been bound as well, the count would
  // be 2.
  gtk_accel_group_query(group.get(), GDK_KEY_q, GDK_CONTROL_MASK, &found);
  EXPECT_EQ(found, 1u) << "a page's item took the shell's Control-Q";
  // The claimed key is still shown beside the page's item.
  guint key = 0;
  GdkModifierType modifiers{};
  // Reads the key from the item's label, which can show a shortcut that the group does not bind
  // for this item.
  gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(items[1]))), &key, &modifiers);
  EXPECT_EQ(key, static_cast<guint>(GDK_KEY_q));
  EXPECT_EQ(modifiers, GDK_CONTROL_MASK);
  gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(items[2]))), &key, &modifiers);
  EXPECT_EQ(key, 0u);

  // The page's shortcut goes with its widgets; the shell's stays.
  clear_menu_shell(GTK_MENU_SHELL(built.get()));
  // The emptied menu still exists here, so the entry must have gone with the item and not with the
  // menu.
  gtk_accel_group_query(group.get(), GDK_KEY_k,
                        static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK), &found);
  EXPECT_EQ(found, 0u);
  gtk_accel_group_query(group.get(), GDK_KEY_q, GDK_CONTROL_MASK, &found);
  EXPECT_EQ(found, 1u);
}

TEST_F(PageMenuWidgets, AChosenItemIsReportedFromALaterTurnEvenAfterItsMenuWent) {
  PageMenu menu;
  auto sub = entry(PageMenuItem::Kind::submenu, 3, "More");
  sub.children = {entry(PageMenuItem::Kind::normal, 4, "Deeper")};
  menu.items = {entry(PageMenuItem::Kind::check, 2, "Check"), sub};
  std::vector<uint64_t> chosen;
  // The callback holds chosen by reference, so the vector has to outlive the idles run below.
  auto built = build_page_menu(menu, [&](uint64_t id) { chosen.push_back(id); });
  auto items = children_of(built.get());
  auto deeper = children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(items[1])));

  // Activation emits its signal before returning, so anything in chosen on the next line would
  // have been reported from inside that signal.
  gtk_menu_item_activate(GTK_MENU_ITEM(items[0]));
  EXPECT_TRUE(chosen.empty()) << "reported inside the toolkit's signal";
  // The toolkit flips the check mark at once, although the report is still waiting.
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[0])));
  // This leaves two reports pending together when the menu is destroyed.
  gtk_menu_item_activate(GTK_MENU_ITEM(deeper[0]));
  // The handler may drop the menu whose item was chosen.
  gtk_widget_destroy(built.get());
  built.reset();
  run_pending_idles();
  // Both ids arrive once and in the order chosen, so a pending report cannot depend on the widget
  // that caused it.
  EXPECT_EQ(chosen, (std::vector<uint64_t>{2, 4}));
}

}  // namespace
}  // namespace kesta::platform::gtk
