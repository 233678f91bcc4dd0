#pragma once

// What the context menu of a window's page offers: what works and belongs in
// a desktop app, and nothing of a browser's.
//
// Text fields keep their editing items (and the spelling suggestions), a
// selection and a link their Copy items, media their controls, and Inspect
// Element comes only while the developer tools are on. The browser's items
// go: Back, Forward, Stop and Reload, and every "Open ... in New Window",
// which would replace the app's page with a bare resource. The engine's save
// items would be refused by the download rule (no click of the page's
// started them), so they give way to the shell's own: on an address of the
// app's, the same file chooser that a click on the app's download link
// opens; on anyone else's, none, as such a download is refused. Pure logic;
// any thread.

#include <string_view>

#include "content_policy/download_policy.h"

namespace kesta::content_policy {

// The engine's items, by what they do.
enum class ContextItem {
  // Editing and spelling, in editable text.
  cut,
  copy,
  paste,
  paste_as_plain_text,
  delete_selection,
  select_all,
  spelling_guess,
  no_guesses_found,
  ignore_spelling,
  learn_spelling,
  ignore_grammar,
  bold,
  italic,
  underline,
  outline,
  font_menu,
  input_methods,
  unicode,
  insert_emoji,
  // Links, images and media.
  open_link,
  open_link_in_new_window,
  download_link,
  copy_link,
  open_image_in_new_window,
  download_image,
  copy_image,
  copy_image_address,
  open_frame_in_new_window,
  open_media_in_new_window,
  download_media,
  copy_media_link,
  media_play,
  media_pause,
  media_mute,
  media_toggle_controls,
  media_toggle_loop,
  media_enter_fullscreen,
  // The page.
  go_back,
  go_forward,
  stop,
  reload,
  inspect_element,
  // Anything else the engine might add.
  other,
};

enum class ContextItemFate {
  keep,
  drop,
  // Replaced by the shell's save of the link's, the image's or the media's
  // address, through the file chooser of downloads.
  save_link,
  save_image,
  save_media,
};

struct ContextSituation {
  bool developer_tools = false;
  // Whose the addresses under the pointer are.
  AddressOwner link = AddressOwner::other;
  AddressOwner image = AddressOwner::other;
  AddressOwner media = AddressOwner::other;
};

ContextItemFate context_item_fate(ContextItem item, const ContextSituation& situation);

// The text of the shell's save items.
std::string_view save_item_label(ContextItemFate fate);

}  // namespace kesta::content_policy
