/*
 * Decides the fate of a menu item in one switch. The three download items depend on who owns the
 * address they point at, and Inspect Element on the developer tools; the other items have fixed
 * answers. save_item_label() holds the texts for the save fates.
 */
#include "content_policy/context_menu_policy.h"

namespace kesta::content_policy {

namespace {

// Lets `save` through for the app's own address alone. Owners default to `other`, so an address
// that nobody classified loses its save item.
ContextItemFate save_if_app(AddressOwner owner, ContextItemFate save) {
  return owner == AddressOwner::app ? save : ContextItemFate::drop;
}

}  // namespace

ContextItemFate context_item_fate(ContextItem item, const ContextSituation& situation) {
  using I = ContextItem;
  using F = ContextItemFate;
  // Without a default case, a compiler that warns of unhandled enumerators points at a new
  // ContextItem forgotten here.
  switch (item) {
    case I::cut:
    case I::copy:
    case I::paste:
    case I::paste_as_plain_text:
    case I::delete_selection:
    case I::select_all:
    case I::spelling_guess:
    case I::ignore_spelling:
    case I::learn_spelling:
    case I::ignore_grammar:
    case I::bold:
    case I::italic:
    case I::underline:
    case I::copy_link:
    case I::copy_image:
    case I::copy_image_address:
    case I::copy_media_link:
    case I::media_play:
    case I::media_pause:
    case I::media_mute:
    case I::media_toggle_controls:
    case I::media_toggle_loop:
    case I::media_enter_fullscreen:
      return F::keep;
    case I::download_link:
      // Each download item looks at its own address only: for an image of the app's inside a link
      // to another site, download_link is dropped while download_image becomes save_image.
      return save_if_app(situation.link, F::save_link);
    case I::download_image:
      return save_if_app(situation.image, F::save_image);
    case I::download_media:
      return save_if_app(situation.media, F::save_media);
    case I::inspect_element:
      return situation.developer_tools ? F::keep : F::drop;
    // A line that says there is nothing to choose, the rich-text and input
    // method submenus of a browser's editor, the browser's navigation and
    // everything that would show a resource in place of the app.
    case I::no_guesses_found:
    case I::outline:
    case I::font_menu:
    case I::input_methods:
    case I::unicode:
    case I::insert_emoji:
    case I::open_link:
    case I::open_link_in_new_window:
    case I::open_image_in_new_window:
    case I::open_frame_in_new_window:
    case I::open_media_in_new_window:
    case I::go_back:
    case I::go_forward:
    case I::stop:
    case I::reload:
    case I::other:
      return F::drop;
  }
  // Reached only by a value that is no enumerator, which is dropped like `other`.
  return F::drop;
}

std::string_view save_item_label(ContextItemFate fate) {
  switch (fate) {
    case ContextItemFate::save_link:
      return "Save Link As…";
    case ContextItemFate::save_image:
      return "Save Image As…";
    case ContextItemFate::save_media:
      return "Save Media As…";
    // keep and drop have no text of the shell's.
    default:
      return "";
  }
}

}  // namespace kesta::content_policy
