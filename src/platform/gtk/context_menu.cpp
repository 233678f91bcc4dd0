/*
 * Rebuilds the context menu of a web view just before WebKitGTK shows it. The view's signal leads
 * to a callback and on to shape(), which describes the spot that was clicked, translates each
 * stock action into the content policy's terms and lets the policy settle that item's fate. An
 * item is kept, dropped, or replaced by a save item that hands its address to the DownloadGuard
 * when chosen. Surplus separators go last, once it is known what remains, and a menu left with
 * nothing to offer is suppressed.
 */
#include "platform/gtk/context_menu.h"

#include <exception>
#include <memory>
#include <vector>

#include "content_policy/context_menu_policy.h"
#include "platform/gtk/c_owned.h"
#include "platform/gtk/log_routing.h"

namespace kesta::platform::gtk {

namespace {

using content_policy::AddressOwner;
using content_policy::context_item_fate;
using content_policy::ContextItem;
using content_policy::ContextItemFate;
using content_policy::ContextSituation;
using content_policy::save_item_label;

// Separators never get here, since shape() skips them first. Video and audio variants fall
// together into one media item, so the policy cannot tell the two apart.
ContextItem item_of(WebKitContextMenuAction action) {
  using I = ContextItem;
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      return I::cut;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      return I::copy;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      return I::paste;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      return I::paste_as_plain_text;
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      return I::delete_selection;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return I::select_all;
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      return I::spelling_guess;
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
      return I::no_guesses_found;
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      return I::ignore_spelling;
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      return I::learn_spelling;
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return I::ignore_grammar;
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
      return I::bold;
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
      return I::italic;
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
      return I::underline;
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
      return I::outline;
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
      return I::font_menu;
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
      return I::input_methods;
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
      return I::unicode;
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      return I::insert_emoji;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
      return I::open_link;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      return I::open_link_in_new_window;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      return I::download_link;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
      return I::copy_link;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      return I::open_image_in_new_window;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      return I::download_image;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
      return I::copy_image;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
      return I::copy_image_address;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
      return I::open_frame_in_new_window;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return I::open_media_in_new_window;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return I::download_media;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
      return I::copy_media_link;
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
      return I::media_play;
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
      return I::media_pause;
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
      return I::media_mute;
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
      return I::media_toggle_controls;
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
      return I::media_toggle_loop;
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
      return I::media_enter_fullscreen;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      return I::go_back;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      return I::go_forward;
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      return I::stop;
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      return I::reload;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return I::inspect_element;
    // Any action without a case of its own, a custom item's for instance, still reaches the policy
    // as `other` and is not passed over.
    default:
      return I::other;
  }
}

// The shell's save of one address; freed with its action's handler.
struct SaveRequest {
  // Borrowed: the guard has to live for as long as the menu's action can still be activated.
  DownloadGuard* downloads;
  // A copy, because the hit test result owns the original string and may be gone by the time the
  // user picks the item.
  std::string url;
};

// The request is only borrowed here; the signal connection owns it and frees it through its
// destroy function, so taking it back would free it twice. Exceptions stop here because they must
// not unwind through GLib's C frames, and leaving a noexcept function would end the process.
void save_activate_cb(GSimpleAction*, GVariant*, gpointer data) noexcept {
  auto* request = static_cast<SaveRequest*>(data);
  try {
    request->downloads->save_by_user(request->url);
  } catch (...) {
    g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "a save from the context menu could not start");
  }
}

std::string text_of(WebKitContextMenuItem* item) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // The item's GtkAction is the one place its text is kept.
  GtkAction* action = webkit_context_menu_item_get_action(item);
  // The action owns the label, hence the copy into a string below. An item without an action or a
  // label is logged as "?".
  const char* label = action ? gtk_action_get_label(action) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  std::string text = label ? label : "?";
  // Underscores mark the mnemonic letter: "Copy _Link" becomes "Copy Link". Every underscore goes,
  // so a literal one is lost as well; the text serves only the log.
  std::erase(text, '_');
  return text;
}

}  // namespace

ContextMenuGuard::ContextMenuGuard(WebKitWebView* view, std::string label, const NavigationGuard& navigation,
                                   DownloadGuard& downloads)
    : m_view(GObjectPtr<WebKitWebView>::ref(view)),
      m_label(std::move(label)),
      m_navigation(navigation),
      m_downloads(downloads) {
  // The guard itself is the user data, which is also the key the destructor uses to find this
  // handler again.
  g_signal_connect(view, "context-menu", G_CALLBACK(context_menu_cb), this);
}

// The view may outlive the guard, and a handler left connected would then be called with a
// dangling pointer. The reference in m_view is released only after this body, so the view still
// exists here.
ContextMenuGuard::~ContextMenuGuard() { g_signal_handlers_disconnect_by_data(m_view.get(), this); }

gboolean ContextMenuGuard::context_menu_cb(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                           WebKitHitTestResult* hit, gpointer data) noexcept {
  try {
    // The sense is reversed: for this signal TRUE means handled, which keeps the menu from being
    // shown, while shape() returns true for a menu that should appear.
    return static_cast<ContextMenuGuard*>(data)->shape(menu, hit) ? FALSE : TRUE;
  } catch (const std::exception& e) {
    // A menu that could not be judged is not shown.
    g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "the context menu could not be made: %s", e.what());
    return TRUE;
  } catch (...) {
    return TRUE;
  }
}

bool ContextMenuGuard::shape(WebKitContextMenu* menu, WebKitHitTestResult* hit) {
  // A missing address counts as `other`, and the null check keeps is_app_address() from being
  // given a null pointer.
  auto owner_of = [this](const char* uri) {
    return uri && m_navigation.navigation().is_app_address(uri) ? AddressOwner::app : AddressOwner::other;
  };
  ContextSituation situation;
  // Read anew for each menu, so a changed setting takes effect at the next click.
  situation.developer_tools =
      webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(m_view.get()));
  const char* link = webkit_hit_test_result_get_link_uri(hit);
  const char* image = webkit_hit_test_result_get_image_uri(hit);
  const char* media = webkit_hit_test_result_get_media_uri(hit);
  situation.link = owner_of(link);
  situation.image = owner_of(image);
  situation.media = owner_of(media);

  // Works on a copy of the list, since inserting and removing below would change the links of the
  // list being walked.
  std::vector<WebKitContextMenuItem*> items;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(node->data));
  }
  for (WebKitContextMenuItem* item : items) {
    // Which separators are surplus depends on the items that survive, so they wait for the second
    // pass.
    if (webkit_context_menu_item_is_separator(item)) continue;
    const ContextItemFate fate =
        context_item_fate(item_of(webkit_context_menu_item_get_stock_action(item)), situation);
    if (fate == ContextItemFate::keep) continue;
    // Any fate other than keep or drop is a save. Those that are neither link nor image take the
    // media address.
    if (fate != ContextItemFate::drop) {
      const char* url = fate == ContextItemFate::save_link    ? link
                        : fate == ContextItemFate::save_image ? image
                                                              : media;
      auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("save", nullptr));
      // The connection owns the request and frees it when the handler goes away. A null address
      // becomes an empty string, as a std::string cannot be built from null.
      g_signal_connect_data(action.get(), "activate", G_CALLBACK(save_activate_cb),
                            make_for_c<SaveRequest>(&m_downloads, url ? url : ""),
                            destroy_closure_data<SaveRequest>, GConnectFlags(0));
      const std::string label(save_item_label(fate));
      WebKitContextMenuItem* save =
          webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), label.c_str(), nullptr);
      // Looked up afresh because earlier changes shift the positions: with A, B, C and A dropped,
      // B is now at 0, not 1. The save item goes in at B's place before B is removed; afterwards B
      // would no longer be found.
      const int position = g_list_index(webkit_context_menu_get_items(menu), item);
      webkit_context_menu_insert(menu, save, position);
    }
    webkit_context_menu_remove(menu, item);
  }

  // No separator at either end, nor two in a row.
  bool last_was_separator = true;
  std::vector<WebKitContextMenuItem*> kept;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next)
    kept.push_back(WEBKIT_CONTEXT_MENU_ITEM(node->data));
  std::string offered;
  for (WebKitContextMenuItem* item : kept) {
    const bool separator = webkit_context_menu_item_is_separator(item);
    // As the flag starts out true, a leading separator counts as a repeat. Separator, Copy,
    // separator, separator, Inspect, separator becomes Copy, separator, Inspect, separator; the
    // last one is left for the check after the loop.
    if (separator && last_was_separator) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    last_was_separator = separator;
    if (!separator) offered += (offered.empty() ? "" : ", ") + text_of(item);
  }
  // One check is enough, because runs have already shrunk to a single separator. An empty list
  // gives a null `last`.
  if (GList* last = g_list_last(webkit_context_menu_get_items(menu));
      last && webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(last->data))) {
    webkit_context_menu_remove(menu, WEBKIT_CONTEXT_MENU_ITEM(last->data));
  }
  if (offered.empty()) {
    g_log(LOG_DOMAIN, G_LOG_LEVEL_INFO, "window \"%s\": no context menu here", m_label.c_str());
    // The callback turns this into TRUE, so no empty popup appears.
    return false;
  }
  g_log(LOG_DOMAIN, G_LOG_LEVEL_INFO, "window \"%s\": the context menu offers %s", m_label.c_str(),
        offered.c_str());
  return true;
}

}  // namespace kesta::platform::gtk
