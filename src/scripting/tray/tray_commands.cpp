/*
 * Answers the page operations on trays. Each request's arguments are read first, then the
 * resources they name are looked up among those of the calling document, and only then is a tray
 * made or changed. Trays live in the script interface's resource table; a directory shared by the
 * handlers maps a document and its own tray identifier to the resource's number. The two stay in
 * step because creation adds the entry once the table holds the tray, and the tray's end removes
 * it.
 */
#include "scripting/tray/tray_commands.h"

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "scripting/args.h"
#include "scripting/images/image.h"
#include "scripting/script_interface.h"
#include "scripting/tray/page_tray_resource.h"
#include "scripting/tray/tray_args.h"

namespace kesta::scripting {

namespace {

constexpr const char* TEMPLATE_REASON =
    "template icons are a macOS idea; Linux tray hosts show the icon as it is drawn";
constexpr const char* LEFT_CLICK_REASON =
    "the tray host decides what a click does, and the indicator marks the icon as a menu, which hosts open "
    "on "
    "a left click";

// The trays of each document by their identifiers, for find_by_id and
// remove_by_id; a tray leaves it as its resource goes.
class TrayDirectory {
 public:
  std::optional<ResourceId> find(const std::string& document, const std::string& tray_id) const {
    // The document is part of the key, so two documents may each have a tray "main" and neither
    // finds the other's.
    auto found = m_trays.find({document, tray_id});
    if (found == m_trays.end()) return std::nullopt;
    return found->second;
  }
  void add(const std::string& document, const std::string& tray_id, ResourceId rid) {
    // Would overwrite an entry of the same key, so create() refuses a taken identifier beforehand.
    m_trays[{document, tray_id}] = rid;
  }
  void remove(const std::string& document, const std::string& tray_id) { m_trays.erase({document, tray_id}); }
  // An identifier the document has not used: "tray-1", "tray-2", ...
  std::string made_up_id(const std::string& document) {
    for (;;) {
      // The counter is shared by all documents and never goes back, so numbers may skip: if one
      // document got "tray-1", the next gets "tray-2". The check is for names that pages chose:
      // with "tray-3" taken by this document, it gets "tray-4".
      std::string id = "tray-" + std::to_string(++m_made_up);
      if (!find(document, id)) return id;
    }
  }

 private:
  std::map<std::pair<std::string, std::string>, ResourceId> m_trays;
  uint64_t m_made_up = 0;
};

using Directory = std::shared_ptr<TrayDirectory>;

ScriptInterface& scripts_of(App& app) {
  auto* scripts = script_interface(app);
  // The operations are registered with the script interface, which is the
  // application's state: a request reaches them only through it.
  if (!scripts) throw std::logic_error("no script interface");
  return *scripts;
}

Result<std::shared_ptr<PageTrayResource>> find_tray(App& app, const ScriptCall& call) {
  auto rid = read_tray_rid(call.args);
  if (!rid) return rid.error();
  // The lookup goes by document and type, so another page's tray, or a number that belongs to a
  // menu, gives the same error as a number that was never handed out.
  auto tray = scripts_of(app).find_resource<PageTrayResource>(call, *rid);
  if (!tray) return Error{"this page has no tray " + std::to_string(*rid)};
  return tray;
}

// The pixels of the page's image `rid` for the desktop.
Result<platform::MenuIcon> find_icon(App& app, const ScriptCall& call, ResourceId rid) {
  auto image = scripts_of(app).find_resource<Image>(call, rid);
  if (!image) return Error{"this page has no image " + std::to_string(rid)};
  // The pixels go into a vector of the icon's own, so the page may close the image afterwards and
  // the tray keeps its picture.
  return platform::MenuIcon{image->width(), image->height(),
                            std::make_shared<const std::vector<uint8_t>>(image->rgba())};
}

Result<std::shared_ptr<Menu>> find_menu(App& app, const ScriptCall& call, ResourceId rid) {
  auto menu = scripts_of(app).find_resource<Menu>(call, rid);
  if (!menu) return Error{"this page has no menu " + std::to_string(rid)};
  return menu;
}

Error not_supported(const ScriptCall& call, const char* reason) {
  return Error{call.operation + " is not supported on this platform: " + reason};
}

// An operation on one of the page's trays: finds the tray named by "rid",
// reads the value the operation takes with `read`, then `apply`s it.
template <class Read, class Apply>
ScriptCommandHandler setter(Read read, Apply apply) {
  // The handler keeps its own copies of `read` and `apply`, as it is called long after setter()
  // has returned.
  return [read, apply](App& app, const ScriptCall& call) -> Result<nlohmann::json> {
    // The tray is looked up before the value is read, so a request wrong in both is told about the
    // tray. The shared pointer held here also keeps the tray alive until `apply` is done.
    auto tray = find_tray(app, call);
    if (!tray) return tray.error();
    auto value = read(call.args);
    if (!value) return value.error();
    auto applied = apply(app, call, **tray, std::move(*value));
    if (!applied) return applied.error();
    // A setter has nothing to report, so success is answered with null.
    return nlohmann::json(nullptr);
  };
}

Result<nlohmann::json> create(const Directory& directory, App& app, const ScriptCall& call) {
  auto args = read_tray_create_args(call.args);
  if (!args) return args.error();
  // hold() refuses such a request too, but only after the tray would have appeared on the desktop.
  if (call.document.empty()) return Error{call.operation + " needs a page that the shell can name"};
  // A second tray of the same name would take over the directory's entry, and the end of the first
  // would then erase it, leaving the second out of reach by identifier.
  if (args->id && directory->find(call.document, *args->id)) {
    return Error{"this page has a tray \"" + *args->id + "\" already"};
  }
  // What the tray shows is found before it is made, so that a bad argument
  // leaves no tray behind.
  std::optional<platform::MenuIcon> icon;
  if (args->icon) {
    auto found = find_icon(app, call, *args->icon);
    if (!found) return found.error();
    icon = std::move(*found);
  }
  std::shared_ptr<Menu> menu;
  if (args->menu) {
    auto found = find_menu(app, call, *args->menu);
    if (!found) return found.error();
    menu = std::move(*found);
  }
  // Chosen only now, when the arguments have proved good, so a refused request uses up no number.
  std::string tray_id = args->id ? *args->id : directory->made_up_id(call.document);
  auto tray = PageTrayResource::create(app, tray_id, MenuOwner{call.window_label, call.document});
  if (!tray) return tray.error();
  platform::PageTray& desktop = (*tray)->desktop();
  if (icon) {
    auto shown = desktop.set_icon(std::move(icon));
    // Returning drops the last strong reference to the tray, which takes it off the desktop again.
    if (!shown) return shown.error();
  }
  if (args->tooltip) desktop.set_tooltip(args->tooltip);
  if (args->title) desktop.set_title(args->title);
  if (!args->visible) desktop.set_visible(false);
  if (menu) (*tray)->show_menu(menu);

  auto rid = scripts_of(app).hold(call, ResourceKind::tray, *tray);
  // Fails when the document, or all pages together, hold as much as they may. The tray then goes
  // as above; it has no directory entry yet and nothing to run on release.
  if (!rid) return rid.error();
  directory->add(call.document, tray_id, *rid);
  // Weak, so that a tray does not keep the directory alive and one that outlives it simply skips
  // the removal.
  std::weak_ptr<TrayDirectory> weak = directory;
  (*tray)->on_release([weak, document = call.document, tray_id] {
    if (auto alive = weak.lock()) alive->remove(document, tray_id);
  });
  // The page needs both: "rid" for the setters, and "id" to find the tray again, above all when
  // the identifier was made up.
  return nlohmann::json{{"rid", *rid}, {"id", tray_id}};
}

}  // namespace

std::vector<std::pair<std::string, ScriptCommandHandler>> tray_commands() {
  // One directory for all the handlers below, which share its ownership; each call of
  // tray_commands() starts an empty one.
  auto directory = std::make_shared<TrayDirectory>();
  return {
      {"tray:create", [directory](App& app, const ScriptCall& call) { return create(directory, app, call); }},
      {"tray:find_by_id",
       [directory](App&, const ScriptCall& call) -> Result<nlohmann::json> {
         auto id = read_tray_id_arg(call.args);
         if (!id) return id.error();
         auto rid = directory->find(call.document, *id);
         // An identifier that is well formed but unknown is answered with null, not an error.
         return rid ? nlohmann::json(*rid) : nlohmann::json(nullptr);
       }},
      {"tray:remove_by_id",
       [directory](App& app, const ScriptCall& call) -> Result<nlohmann::json> {
         auto id = read_tray_id_arg(call.args);
         if (!id) return id.error();
         // A copy of the number, not a reference into the directory: closing the resource can
         // erase the entry while the call is still under way. An unknown identifier answers false
         // without touching the table.
         auto rid = directory->find(call.document, *id);
         // The resource's end takes the tray off the desktop and out of the
         // directory.
         return nlohmann::json(rid && scripts_of(app).resources().close(*rid, call.document));
       }},
      {"tray:set_icon", setter([](const nlohmann::json& args) { return read_shown_resource(args, "icon"); },
                               [](App& app, const ScriptCall& call, PageTrayResource& tray,
                                  std::optional<ResourceId> rid) -> Result<void> {
                                 std::optional<platform::MenuIcon> icon;
                                 if (rid) {
                                   // Looked up before the tray is touched, so a bad image number
                                   // leaves the old icon in place.
                                   auto found = find_icon(app, call, *rid);
                                   if (!found) return found.error();
                                   icon = std::move(*found);
                                 }
                                 return tray.desktop().set_icon(std::move(icon));
                               })},
      {"tray:set_menu", setter([](const nlohmann::json& args) { return read_shown_resource(args, "menu"); },
                               [](App& app, const ScriptCall& call, PageTrayResource& tray,
                                  std::optional<ResourceId> rid) -> Result<void> {
                                 std::shared_ptr<Menu> menu;
                                 if (rid) {
                                   auto found = find_menu(app, call, *rid);
                                   if (!found) return found.error();
                                   menu = std::move(*found);
                                 }
                                 // A null "menu" arrives here as an empty pointer, which
                                 // show_menu() takes as the wish for an empty menu.
                                 tray.show_menu(menu);
                                 return {};
                               })},
      {"tray:set_tooltip", setter([](const nlohmann::json& args) { return read_tray_text(args, "tooltip"); },
                                  [](App&, const ScriptCall&, PageTrayResource& tray,
                                     std::optional<std::string> text) -> Result<void> {
                                    tray.desktop().set_tooltip(std::move(text));
                                    return {};
                                  })},
      {"tray:set_title", setter([](const nlohmann::json& args) { return read_tray_text(args, "title"); },
                                [](App&, const ScriptCall&, PageTrayResource& tray,
                                   std::optional<std::string> text) -> Result<void> {
                                  tray.desktop().set_title(std::move(text));
                                  return {};
                                })},
      {"tray:set_visible",
       setter([](const nlohmann::json& args) { return args::boolean(args, "visible"); },
              [](App&, const ScriptCall&, PageTrayResource& tray, bool visible) -> Result<void> {
                tray.desktop().set_visible(visible);
                return {};
              })},
      {"tray:set_icon_as_template",
       setter([](const nlohmann::json& args) { return args::boolean(args, "as_template"); },
              [](App&, const ScriptCall& call, PageTrayResource&, bool as_template) -> Result<void> {
                // Only true is refused. False asks for what happens anyway, so it succeeds with
                // nothing to do, and a page that sets the default needs no special case.
                if (as_template) return not_supported(call, TEMPLATE_REASON);
                return {};
              })},
      {"tray:set_show_menu_on_left_click",
       setter([](const nlohmann::json& args) { return args::boolean(args, "show"); },
              [](App&, const ScriptCall& call, PageTrayResource&, bool show) -> Result<void> {
                // The reverse of the template operation: here true is what hosts do already, and
                // false is the request that cannot be met.
                if (!show) return not_supported(call, LEFT_CLICK_REASON);
                return {};
              })},
      {"tray:set_temp_dir", setter(read_icon_folder_path,
                                   [](App&, const ScriptCall&, PageTrayResource& tray,
                                      std::optional<std::string> path) -> Result<void> {
                                     // The platform's own result is passed on, so a folder it does
                                     // not accept becomes the page's error answer.
                                     return tray.desktop().set_icon_folder(std::move(path));
                                   })},
  };
}

}  // namespace kesta::scripting
