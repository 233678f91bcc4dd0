/*
 * Registers the menu operations with the script interface and carries them out. Menus and items
 * are resources of the calling document: creating one holds it and answers its identifier, and
 * later calls find it again through find_owned. Operations on menus and items alone are wrapped by
 * bound, while those that put a menu on screen also need the App and go through one MenuScreens
 * that all of them share. The same MenuScreens is told of windows that appear or go. Operations
 * with nothing to report answer null.
 */
#include "scripting/menus/menu_commands.h"

#include <memory>
#include <string>
#include <utility>

#include "scripting/args.h"
#include "scripting/menus/menu_args.h"
#include "scripting/menus/menu_model.h"
#include "scripting/menus/menu_screens.h"
#include "scripting/script_interface.h"
#include "scripting/window/window_lookup.h"

namespace kesta::scripting {

namespace {

using Json = nlohmann::json;

// The resource `name` of this page, held as a T of kind `kind`.
template <class T>
Result<std::shared_ptr<T>> find_owned(ScriptInterface& scripts, const ScriptCall& call, std::string_view name,
                                      ResourceKind kind) {
  // T and kind must name the same type: the lookup goes by T, while kind only words the errors.
  auto id = args::identifier(call.args, name);
  if (!id) return id.error();
  if (auto found = scripts.find_resource<T>(call, *id)) return found;
  const std::string wanted(resource_kind_name(kind));
  // The lookup found no T, so this tells an identifier of another kind from one that this page
  // does not hold.
  if (auto other = scripts.resources().kind_of(*id, call.document)) {
    // Of the kinds looked for here only the image needs "an", so its first letter decides: "not an
    // image", but "not a menu".
    const char* article = wanted.front() == 'i' ? "an " : "a ";
    return Error{"resource " + std::to_string(*id) + " is a " + std::string(resource_kind_name(*other)) +
                 ", not " + article + wanted};
  }
  return Error{"this page has no " + wanted + " " + std::to_string(*id)};
}

Result<std::shared_ptr<Menu>> find_menu(ScriptInterface& scripts, const ScriptCall& call,
                                        std::string_view name = "menu") {
  return find_owned<Menu>(scripts, call, name, ResourceKind::menu);
}

Result<std::shared_ptr<MenuItem>> find_item(ScriptInterface& scripts, const ScriptCall& call) {
  return find_owned<MenuItem>(scripts, call, "item", ResourceKind::menu_item);
}

// The menu `menu`, or none when the argument is null or left out.
Result<std::shared_ptr<Menu>> find_optional_menu(ScriptInterface& scripts, const ScriptCall& call) {
  auto id = menu_args::optional_identifier(call.args, "menu");
  if (!id) return id.error();
  // An empty pointer is a success that means no menu, which the role and window menu operations
  // pass on to MenuScreens. An identifier that finds nothing is still an error.
  if (!*id) return std::shared_ptr<Menu>();
  return find_menu(scripts, call);
}

// Turns the outcome of an action without a value into an answer: its error, or null for success.
Result<Json> done(Result<void> outcome) {
  if (!outcome) return outcome.error();
  return Json(nullptr);
}

Result<Json> create_menu(ScriptInterface& scripts, const ScriptCall& call) {
  // The owner is stored in the menu because a click arrives later, outside any call;
  // deliver_menu_activation reads it to know which document to tell.
  auto menu = std::make_shared<Menu>(MenuOwner{call.window_label, call.document});
  auto id = scripts.hold(call, ResourceKind::menu, menu);
  if (!id) return id.error();
  // The identifier exists only once the menu is held, so it is set afterwards. Click events report
  // it as "menu"; without this line they could not name the right one.
  menu->set_id(*id);
  return Json(*id);
}

// Reads the whole request, then looks up the icon and the submenu, and holds the item last, so a
// bad argument or an unknown identifier leaves no half-made item among the page's resources.
Result<Json> create_item(ScriptInterface& scripts, const ScriptCall& call) {
  auto request = menu_args::new_item(call.args);
  if (!request) return request.error();
  std::shared_ptr<Image> icon;
  if (request->icon) {
    auto found = find_owned<Image>(scripts, call, "icon", ResourceKind::image);
    if (!found) return found.error();
    icon = std::move(*found);
  }
  auto item = std::make_shared<MenuItem>(request->kind, std::move(request->text));
  // Only submenu items carry this identifier, as new_item has refused it for the other kinds and
  // required it for this one.
  if (request->submenu) {
    auto submenu = find_menu(scripts, call, "submenu");
    if (!submenu) return submenu.error();
    auto attached = item->attach_submenu(*submenu, item);
    if (!attached) return attached.error();
  }
  item->set_enabled(request->enabled);
  // The result can be dropped: new_item lets "checked" through for check items only, so a true
  // value here always belongs to one.
  if (request->checked) (void)item->set_checked(true);
  item->set_accelerator(std::move(request->accelerator));
  item->set_icon(std::move(icon));
  auto id = scripts.hold(call, ResourceKind::menu_item, item);
  if (!id) return id.error();
  // Needed by list_items and the error in remove_entry, which name an item by the identifier it
  // stores.
  item->set_id(*id);
  return Json(*id);
}

enum class Place { first, last, at_position };

// One body for append, prepend and insert. With three items in the menu, first gives position 0,
// last gives 3, and at_position takes what the page asked for.
Result<Json> add_entry(ScriptInterface& scripts, const ScriptCall& call, Place place) {
  auto menu = find_menu(scripts, call);
  if (!menu) return menu.error();
  auto item = find_item(scripts, call);
  if (!item) return item.error();
  size_t position = place == Place::first ? 0 : (*menu)->items().size();
  if (place == Place::at_position) {
    // Read for insert only, so append and prepend ignore a "position" argument. The reader bounds
    // it by MAX_MENU_ITEMS; whether it fits this menu is left to insert.
    auto asked = menu_args::position(call.args);
    if (!asked) return asked.error();
    position = *asked;
  }
  return done((*menu)->insert(*item, position, *menu));
}

Result<Json> remove_entry(ScriptInterface& scripts, const ScriptCall& call) {
  auto menu = find_menu(scripts, call);
  if (!menu) return menu.error();
  auto item = find_item(scripts, call);
  if (!item) return item.error();
  // Both identifiers can be valid and the item still not be in this menu; the page then gets an
  // error rather than a silent success.
  if (!(*menu)->remove(**item)) {
    return Error{"item " + std::to_string((*item)->id()) + " is not in menu " +
                 std::to_string((*menu)->id())};
  }
  return Json(nullptr);
}

Result<Json> list_items(ScriptInterface& scripts, const ScriptCall& call) {
  auto menu = find_menu(scripts, call);
  if (!menu) return menu.error();
  Json ids = Json::array();
  // The identifiers come in the order in which the menu keeps its items.
  for (const auto& item : (*menu)->items()) ids.push_back(item->id());
  return ids;
}

// An operation on one item.
using ItemAction = Result<Json> (*)(ScriptInterface&, MenuItem&, const ScriptCall&);

// The action is a template argument, so each on_item<...> is a plain function with the signature
// that bound takes. It finds the item once for all of them, and an action runs only on an item the
// page holds.
template <ItemAction action>
Result<Json> on_item(ScriptInterface& scripts, const ScriptCall& call) {
  auto item = find_item(scripts, call);
  if (!item) return item.error();
  return action(scripts, **item, call);
}

Result<Json> text(ScriptInterface&, MenuItem& item, const ScriptCall&) { return Json(item.text()); }
Result<Json> is_enabled(ScriptInterface&, MenuItem& item, const ScriptCall&) { return Json(item.enabled()); }
Result<Json> is_checked(ScriptInterface&, MenuItem& item, const ScriptCall&) { return Json(item.checked()); }

Result<Json> set_text(ScriptInterface&, MenuItem& item, const ScriptCall& call) {
  auto text = args::string(call.args, "text");
  if (!text) return text.error();
  // The same limit as at creation, so that an item cannot outgrow it later.
  if (auto fits = menu_args::check_menu_text(*text); !fits) return fits.error();
  item.set_text(std::move(*text));
  return Json(nullptr);
}

Result<Json> set_enabled(ScriptInterface&, MenuItem& item, const ScriptCall& call) {
  auto enabled = args::boolean(call.args, "enabled");
  if (!enabled) return enabled.error();
  item.set_enabled(*enabled);
  return Json(nullptr);
}

Result<Json> set_checked(ScriptInterface&, MenuItem& item, const ScriptCall& call) {
  auto checked = args::boolean(call.args, "checked");
  if (!checked) return checked.error();
  // Passes on the item's own refusal, unlike create_item: no earlier check has made sure here that
  // this is a check item.
  return done(item.set_checked(*checked));
}

Result<Json> set_shortcut(ScriptInterface&, MenuItem& item, const ScriptCall& call) {
  auto accelerator = menu_args::shortcut(call.args);
  if (!accelerator) return accelerator.error();
  item.set_accelerator(std::move(*accelerator));
  return Json(nullptr);
}

Result<Json> set_icon(ScriptInterface& scripts, MenuItem& item, const ScriptCall& call) {
  auto id = menu_args::optional_identifier(call.args, "icon");
  if (!id) return id.error();
  std::shared_ptr<Image> icon;
  // Null or a missing "icon" leaves the pointer empty, which takes the icon away. An identifier
  // that finds no image returns before set_icon, so the item keeps the icon it had.
  if (*id) {
    auto found = find_owned<Image>(scripts, call, "icon", ResourceKind::image);
    if (!found) return found.error();
    icon = std::move(*found);
  }
  item.set_icon(std::move(icon));
  return Json(nullptr);
}

// The window named by "label", else the page's own; it must exist.
Result<std::string> window_label(App& app, const ScriptCall& call) {
  // Called for its check alone: the window must be found before its label is handed on, and the
  // control itself is not used.
  auto window = target_window_control(app, call);
  if (!window) return window.error();
  auto label = args::optional_string(call.args, "label");
  if (!label) return label.error();
  return label->value_or(call.window_label);
}

}  // namespace

void add_menu_commands(ScriptInterface& scripts) {
  // Shared by the handlers and the window observer below, each of which holds a copy of the
  // pointer, so it lives as long as any of them does.
  auto screens = std::make_shared<MenuScreens>();
  // The interface owns its operations, so it outlives every call of theirs.
  auto bound = [&scripts](Result<Json> (*operation)(ScriptInterface&, const ScriptCall&)) {
    // The operation is captured by value, because this handler is kept after bound and its
    // parameter are gone. Lambdas passed to bound must capture nothing, or they would not convert
    // to the function pointer it takes.
    return [&scripts, operation](App&, const ScriptCall& call) { return operation(scripts, call); };
  };
  scripts.add_default("menu:create_menu", bound(create_menu));
  scripts.add_default("menu:create_item", bound(create_item));
  scripts.add_default("menu:append", bound([](ScriptInterface& s, const ScriptCall& c) {
                        return add_entry(s, c, Place::last);
                      }));
  scripts.add_default("menu:prepend", bound([](ScriptInterface& s, const ScriptCall& c) {
                        return add_entry(s, c, Place::first);
                      }));
  scripts.add_default("menu:insert", bound([](ScriptInterface& s, const ScriptCall& c) {
                        return add_entry(s, c, Place::at_position);
                      }));
  scripts.add_default("menu:remove", bound(remove_entry));
  scripts.add_default("menu:items", bound(list_items));
  scripts.add_default("menu:text", bound(on_item<text>));
  scripts.add_default("menu:set_text", bound(on_item<set_text>));
  scripts.add_default("menu:is_enabled", bound(on_item<is_enabled>));
  scripts.add_default("menu:set_enabled", bound(on_item<set_enabled>));
  scripts.add_default("menu:is_checked", bound(on_item<is_checked>));
  scripts.add_default("menu:set_checked", bound(on_item<set_checked>));
  scripts.add_default("menu:set_shortcut", bound(on_item<set_shortcut>));
  scripts.add_default("menu:set_icon", bound(on_item<set_icon>));

  // Not wrapped by bound, which drops the App that showing a menu needs. The menu, the point and
  // the window are all checked before anything is shown.
  scripts.add_default("menu:popup", [&scripts, screens](App& app, const ScriptCall& call) -> Result<Json> {
    auto menu = find_menu(scripts, call);
    if (!menu) return menu.error();
    auto at = menu_args::popup_point(call.args);
    if (!at) return at.error();
    auto label = window_label(app, call);
    if (!label) return label.error();
    return done(screens->popup(app, *label, *menu, *at));
  });
  // Makes one handler for each role. The role is copied into the handler, as the parameter ends
  // with this call.
  auto as_role = [&scripts, screens](MenuRole role) {
    return [&scripts, screens, role](App& app, const ScriptCall& call) -> Result<Json> {
      auto menu = find_optional_menu(scripts, call);
      if (!menu) return menu.error();
      return done(screens->set_role(app, role, std::move(*menu)));
    };
  };
  scripts.add_default("menu:set_as_app_menu", as_role(MenuRole::app));
  scripts.add_default("menu:set_as_help_menu", as_role(MenuRole::help));
  scripts.add_default("menu:set_as_window_list_menu", as_role(MenuRole::window_list));
  scripts.add_default("menu:set_as_window_menu",
                      [&scripts, screens](App& app, const ScriptCall& call) -> Result<Json> {
                        // The menu is looked up before the window, so when both are wrong the page
                        // hears about the menu.
                        auto menu = find_optional_menu(scripts, call);
                        if (!menu) return menu.error();
                        auto label = window_label(app, call);
                        if (!label) return label.error();
                        return done(screens->set_window_menu(app, *label, std::move(*menu)));
                      });

  // Keeps MenuScreens in step with the windows: a window that is gone is reported as such, and any
  // other change counts as shown.
  scripts.observe_windows([screens](App& app, std::string_view label, ScriptInterface::WindowChange change) {
    if (change == ScriptInterface::WindowChange::gone) {
      screens->window_gone(app, label);
    } else {
      screens->window_shown(app, label);
    }
  });
}

}  // namespace kesta::scripting
