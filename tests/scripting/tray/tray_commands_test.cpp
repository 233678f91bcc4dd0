// The tray operations on the headless platform, whose fake desktop records
// what each page tray shows: the arguments every operation refuses, what a
// tray shows and follows, whose trays an identifier reaches, what the user's
// clicks tell and to whom, and the tray's end with its document.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/headless/headless_platform.h"
#include "scripting/images/image.h"
#include "scripting/menus/menu_model.h"
#include "tests/scripting/shell_app_fixture.h"

namespace kesta::scripting {
namespace {

using Json = nlohmann::json;
using platform::headless::HeadlessApp;
using platform::headless::HeadlessPlatform;
using platform::headless::PageTrayRecord;

constexpr const char* LOCAL = "http://localhost:4000/";

class PageTrays : public ::testing::Test {
 protected:
  void SetUp() override { build({}); }

  void build(platform::headless::HeadlessOptions options) {
    platform = std::make_unique<HeadlessPlatform>(options);
    AppBuilder builder;
    // Everything the user chooses in the shell's own menus and the
    // backend's tray reaches this handler; nothing of a page's tray may.
    builder.add_menu_handler(
        [this](App&, const platform::MenuEvent& event) { menu_handler_calls.push_back(event.id); });
    auto built = build_shell_app(*platform, std::move(builder));
    ASSERT_TRUE(built);
    handle = *built;
    app().start(nullptr);
    app().add_window("second");
    app().show_page("main", LOCAL, "doc-a");
    app().show_page("second", LOCAL, "doc-b");
  }

  HeadlessApp& app() { return HeadlessPlatform::of(*handle); }
  ScriptInterface& scripts() { return *script_interface(*handle); }

  static std::string label_of(const std::string& document) { return document == "doc-b" ? "second" : "main"; }

  Result<Json> request(const std::string& document, const std::string& cmd,
                       const Json& args = Json::object()) {
    const Json body = {{"cmd", cmd}, {"args", args}};
    auto answer = app().handle_script_request(label_of(document), LOCAL, body.dump(), document);
    if (!answer) return answer.error();
    return Json::parse(*answer);
  }

  Json ok(const std::string& document, const std::string& cmd, const Json& args = Json::object()) {
    auto answer = request(document, cmd, args);
    EXPECT_TRUE(answer) << cmd << " " << args.dump() << ": " << (answer ? "" : answer.error().message);
    return answer ? *answer : Json();
  }

  std::string error(const std::string& document, const std::string& cmd, const Json& args) {
    auto answer = request(document, cmd, args);
    EXPECT_FALSE(answer) << cmd << " " << args.dump() << " answered " << (answer ? answer->dump() : "");
    return answer ? "" : answer.error().message;
  }

  ScriptCall call_of(const std::string& document) {
    ScriptCall call;
    call.window_label = label_of(document);
    call.page_url = LOCAL;
    call.document = document;
    call.operation = "test";
    return call;
  }

  ResourceId image(const std::string& document, uint32_t width, uint32_t height, uint8_t value) {
    auto made = image_from_rgba(std::vector<uint8_t>(size_t{width} * height * 4, value), width, height);
    EXPECT_TRUE(made);
    return *scripts().hold(call_of(document), ResourceKind::image, std::make_shared<Image>(std::move(*made)));
  }

  std::shared_ptr<Menu> menu(const std::string& document) {
    auto made = std::make_shared<Menu>(MenuOwner{label_of(document), document});
    made->set_id(*scripts().hold(call_of(document), ResourceKind::menu, made));
    return made;
  }

  std::shared_ptr<MenuItem> item(const std::string& document, const std::shared_ptr<Menu>& into,
                                 MenuItemKind kind, const std::string& text) {
    auto made = std::make_shared<MenuItem>(kind, text);
    made->set_id(*scripts().hold(call_of(document), ResourceKind::menu_item, made));
    EXPECT_TRUE(into->insert(made, into->items().size(), into));
    return made;
  }

  // The tray made by `document` with `args`: its resource identifier.
  ResourceId create(const std::string& document, const Json& args = Json::object()) {
    return ok(document, "tray:create", args)["rid"].get<ResourceId>();
  }

  const PageTrayRecord& last_tray() { return *app().page_trays().back(); }

  // The events each document received since the last call:
  // "<document> <event> <payload>".
  std::vector<std::string> delivered() {
    app().pump();
    std::vector<std::string> lines;
    for (size_t i = m_seen; i < app().page_deliveries().size(); ++i) {
      const auto& d = app().page_deliveries()[i];
      lines.push_back(d.document + " " + d.detail["event"].get<std::string>() + " " +
                      d.detail["payload"].dump());
    }
    m_seen = app().page_deliveries().size();
    return lines;
  }

  std::unique_ptr<HeadlessPlatform> platform;
  AppHandle handle;
  std::vector<std::string> menu_handler_calls;
  size_t m_seen = 0;
};

TEST_F(PageTrays, EveryOperationAnswersBadArgumentsWithAnError) {
  const ResourceId tray = create("doc-a");
  const ResourceId picture = image("doc-a", 2, 2, 9);
  struct Case {
    const char* operation;
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {"tray:create", {{"id", 5}}, "\"id\" must be a string"},
      {"tray:create", {{"id", ""}}, "a tray identifier has 1 to 64 characters"},
      {"tray:create", {{"id", std::string(65, 'x')}}, "a tray identifier has 1 to 64 characters"},
      {"tray:create", {{"id", "with space"}}, "a tray identifier holds only letters, digits and - _ . :"},
      {"tray:create", {{"icon", "x"}}, "\"icon\" must be a whole number"},
      {"tray:create", {{"menu", 0}}, "\"menu\" must be a whole number"},
      {"tray:create", {{"tooltip", 3}}, "\"tooltip\" must be a string"},
      {"tray:create", {{"title", Json::array()}}, "\"title\" must be a string"},
      {"tray:create", {{"visible", "yes"}}, "\"visible\" must be true or false"},
      {"tray:create", {{"icon", 999}}, "this page has no image 999"},
      {"tray:create", {{"menu", picture}}, "this page has no menu"},
      {"tray:find_by_id", Json::object(), "\"id\" must be a string"},
      {"tray:find_by_id", {{"id", "a/b"}}, "holds only letters"},
      {"tray:remove_by_id", {{"id", Json::array()}}, "\"id\" must be a string"},
      {"tray:set_icon", {{"icon", picture}}, "\"rid\" must be a whole number"},
      {"tray:set_icon", {{"rid", tray}}, "\"icon\" must be an identifier, or null for none"},
      {"tray:set_icon", {{"rid", tray}, {"icon", 1.5}}, "\"icon\" must be a whole number"},
      {"tray:set_icon", {{"rid", tray}, {"icon", 999}}, "this page has no image 999"},
      {"tray:set_icon", {{"rid", 999}, {"icon", nullptr}}, "this page has no tray 999"},
      {"tray:set_icon", {{"rid", picture}, {"icon", nullptr}}, "this page has no tray"},
      {"tray:set_menu", {{"rid", tray}}, "\"menu\" must be an identifier, or null for none"},
      {"tray:set_menu", {{"rid", tray}, {"menu", "m"}}, "\"menu\" must be a whole number"},
      {"tray:set_menu", {{"rid", tray}, {"menu", picture}}, "this page has no menu"},
      {"tray:set_tooltip", {{"rid", tray}}, "\"tooltip\" must be a string, or null for none"},
      {"tray:set_tooltip", {{"rid", "1"}, {"tooltip", "t"}}, "\"rid\" must be a whole number"},
      {"tray:set_title", {{"rid", tray}, {"title", 1}}, "\"title\" must be a string"},
      {"tray:set_visible", {{"rid", tray}}, "\"visible\" must be true or false"},
      {"tray:set_visible", {{"visible", true}}, "\"rid\" must be a whole number"},
      {"tray:set_icon_as_template",
       {{"rid", tray}, {"as_template", 1}},
       "\"as_template\" must be true or false"},
      {"tray:set_icon_as_template",
       {{"rid", tray}, {"as_template", true}},
       "tray:set_icon_as_template is not supported on this platform: template icons are a macOS idea"},
      {"tray:set_show_menu_on_left_click", {{"rid", tray}}, "\"show\" must be true or false"},
      {"tray:set_show_menu_on_left_click",
       {{"rid", tray}, {"show", false}},
       "tray:set_show_menu_on_left_click is not supported on this platform: the tray host decides"},
      {"tray:set_temp_dir", {{"rid", tray}}, "\"path\" must be an absolute path, or null"},
      {"tray:set_temp_dir", {{"rid", tray}, {"path", "relative/dir"}}, "\"path\" must be an absolute path"},
      {"tray:set_temp_dir", {{"rid", tray}, {"path", 7}}, "\"path\" must be a string"},
  };
  const size_t trays_before = app().page_trays().size();
  for (const auto& c : cases) {
    EXPECT_NE(error("doc-a", c.operation, c.args).find(c.error), std::string::npos)
        << c.operation << " " << c.args.dump() << " wanted " << c.error;
  }
  // The refused creations made no tray, not even for a moment.
  EXPECT_EQ(app().page_trays().size(), trays_before);
  // What the desktop does anyway is accepted.
  EXPECT_TRUE(ok("doc-a", "tray:set_icon_as_template", {{"rid", tray}, {"as_template", false}}).is_null());
  EXPECT_TRUE(ok("doc-a", "tray:set_show_menu_on_left_click", {{"rid", tray}, {"show", true}}).is_null());
}

TEST_F(PageTrays, ATrayShowsWhatThePageGivesIt) {
  const ResourceId picture = image("doc-a", 3, 2, 200);
  const Json made =
      ok("doc-a", "tray:create",
         {{"id", "status"}, {"icon", picture}, {"tooltip", "Tip"}, {"title", "3 new"}, {"visible", false}});
  EXPECT_EQ(made["id"], "status");
  const PageTrayRecord& shown = last_tray();
  // Its own bus identifier, never the backend's.
  EXPECT_EQ(shown.bus_id.rfind("kesta_page_", 0), 0u) << shown.bus_id;
  ASSERT_TRUE(shown.icon);
  EXPECT_EQ((std::pair{shown.icon->width, shown.icon->height}), (std::pair{3u, 2u}));
  EXPECT_EQ(*shown.icon->rgba, std::vector<uint8_t>(24, 200));
  EXPECT_EQ(shown.tooltip, "Tip");
  EXPECT_EQ(shown.title, "3 new");
  EXPECT_FALSE(shown.visible);

  const ResourceId rid = made["rid"];
  ok("doc-a", "tray:set_visible", {{"rid", rid}, {"visible", true}});
  ok("doc-a", "tray:set_tooltip", {{"rid", rid}, {"tooltip", nullptr}});
  ok("doc-a", "tray:set_title", {{"rid", rid}, {"title", "none new"}});
  ok("doc-a", "tray:set_icon", {{"rid", rid}, {"icon", nullptr}});
  EXPECT_TRUE(shown.visible);
  EXPECT_EQ(shown.tooltip, std::nullopt);
  EXPECT_EQ(shown.title, "none new");
  EXPECT_EQ(shown.icon.has_value(), false);

  // An image the desktop cannot take is refused, and the icon stays.
  ok("doc-a", "tray:set_icon", {{"rid", rid}, {"icon", picture}});
  const ResourceId huge = image("doc-a", 1025, 1, 1);
  EXPECT_NE(error("doc-a", "tray:set_icon", {{"rid", rid}, {"icon", huge}}).find("at most 1024 pixels"),
            std::string::npos);
  ASSERT_TRUE(shown.icon);
  EXPECT_EQ(shown.icon->width, 3u);
}

TEST_F(PageTrays, IdentifiersReachOnlyTheTraysOfTheirOwnDocument) {
  const ResourceId a = create("doc-a", {{"id", "shared"}});
  const auto a_shown = app().page_trays().back();
  // The same name in another document is another tray.
  const ResourceId b = create("doc-b", {{"id", "shared"}});
  EXPECT_NE(a, b);
  EXPECT_NE(error("doc-a", "tray:create", {{"id", "shared"}}).find("this page has a tray \"shared\" already"),
            std::string::npos);

  EXPECT_EQ(ok("doc-a", "tray:find_by_id", {{"id", "shared"}}), a);
  EXPECT_EQ(ok("doc-b", "tray:find_by_id", {{"id", "shared"}}), b);
  EXPECT_TRUE(ok("doc-b", "tray:find_by_id", {{"id", "only-a"}}).is_null());
  EXPECT_NE(
      error("doc-b", "tray:set_title", {{"rid", a}, {"title", "taken over"}}).find("this page has no tray"),
      std::string::npos);
  EXPECT_EQ(a_shown->title, std::nullopt);

  // Removing by a name another document holds removes only one's own.
  create("doc-a", {{"id", "only-a"}});
  EXPECT_EQ(ok("doc-b", "tray:remove_by_id", {{"id", "only-a"}}), false);
  EXPECT_FALSE(ok("doc-a", "tray:find_by_id", {{"id", "only-a"}}).is_null());
  EXPECT_EQ(ok("doc-a", "tray:remove_by_id", {{"id", "shared"}}), true);
  EXPECT_FALSE(a_shown->alive);
  EXPECT_TRUE(ok("doc-a", "tray:find_by_id", {{"id", "shared"}}).is_null());
  EXPECT_EQ(ok("doc-b", "tray:find_by_id", {{"id", "shared"}}), b);
  EXPECT_EQ(ok("doc-a", "tray:remove_by_id", {{"id", "shared"}}), false);
  // The name is free again.
  create("doc-a", {{"id", "shared"}});

  // Names the shell makes up are new in the document, even beside the
  // page's own.
  create("doc-a", {{"id", "tray-1"}});
  const Json first = ok("doc-a", "tray:create");
  const Json second = ok("doc-a", "tray:create");
  EXPECT_NE(first["id"], "tray-1");
  EXPECT_NE(first["id"], second["id"]);
  EXPECT_EQ(ok("doc-a", "tray:find_by_id", {{"id", second["id"]}}), second["rid"]);
}

TEST_F(PageTrays, ADocumentsTraysGoWithIt) {
  create("doc-a", {{"id", "a"}});
  const auto a_shown = app().page_trays().back();
  create("doc-b", {{"id", "b"}});
  const auto b_shown = app().page_trays().back();

  // A reload is a new document: the old one's trays leave the desktop, the
  // other window's stay.
  app().show_page("main", LOCAL, "doc-a2");
  EXPECT_FALSE(a_shown->alive);
  EXPECT_TRUE(b_shown->alive);
  EXPECT_TRUE(ok("doc-a2", "tray:find_by_id", {{"id", "a"}}).is_null());

  app().close_window("second");
  EXPECT_FALSE(b_shown->alive);
}

TEST_F(PageTrays, TheMenuFollowsThePageAndItsClicksReachOnlyThePage) {
  auto shown_menu = menu("doc-a");
  auto open = item("doc-a", shown_menu, MenuItemKind::normal, "Open");
  auto mute = item("doc-a", shown_menu, MenuItemKind::check, "Mute");
  const ResourceId rid = create("doc-a", {{"id", "player"}, {"menu", shown_menu->id()}});
  const PageTrayRecord& tray = last_tray();
  // Both documents listen; only the owner may hear.
  for (const char* document : {"doc-a", "doc-b"}) {
    ok(document, "event:listen", {{"event", "menu:item_clicked"}});
    ok(document, "event:listen", {{"event", "tray:clicked"}});
  }

  ASSERT_TRUE(tray.menu);
  ASSERT_EQ(tray.menu->items.size(), 2u);
  EXPECT_EQ(tray.menu->items[1].text, "Mute");
  // A change to the menu shows at once.
  open->set_text("Open player");
  EXPECT_EQ(tray.menu->items[0].text, "Open player");

  tray.choose(mute->id());
  EXPECT_TRUE(mute->checked());
  tray.choose(open->id());
  tray.click();
  EXPECT_EQ(
      delivered(),
      (std::vector<std::string>{
          "doc-a menu:item_clicked " +
              Json{{"checked", true}, {"item", mute->id()}, {"menu", shown_menu->id()}, {"tray", "player"}}
                  .dump(),
          "doc-a menu:item_clicked " +
              Json{{"checked", nullptr}, {"item", open->id()}, {"menu", shown_menu->id()}, {"tray", "player"}}
                  .dump(),
          "doc-a tray:clicked " + Json{{"tray", "player"}}.dump(),
      }));
  // The mark the desktop shows follows the flipped state.
  EXPECT_TRUE(tray.menu->items[1].checked);
  // Nothing of it went to the shell's menu handlers, which would tell the
  // backend.
  EXPECT_EQ(menu_handler_calls, std::vector<std::string>{});

  // A menu the page closes leaves the tray with none; null takes it away.
  auto other = menu("doc-a");
  item("doc-a", other, MenuItemKind::normal, "Other");
  ok("doc-a", "tray:set_menu", {{"rid", rid}, {"menu", other->id()}});
  EXPECT_EQ(tray.menu->items.at(0).text, "Other");
  // The menu shown before no longer reaches the tray.
  open->set_text("Gone");
  EXPECT_EQ(tray.menu->items.at(0).text, "Other");
  ASSERT_TRUE(scripts().resources().close(other->id(), "doc-a"));
  other.reset();
  EXPECT_FALSE(tray.menu);
  ok("doc-a", "tray:set_menu", {{"rid", rid}, {"menu", shown_menu->id()}});
  ASSERT_TRUE(tray.menu);
  ok("doc-a", "tray:set_menu", {{"rid", rid}, {"menu", nullptr}});
  EXPECT_FALSE(tray.menu);
  EXPECT_EQ(delivered(), std::vector<std::string>{});
}

TEST_F(PageTrays, ClicksOnATrayThatIsGoneTellNobody) {
  auto shown_menu = menu("doc-a");
  auto open = item("doc-a", shown_menu, MenuItemKind::normal, "Open");
  create("doc-a", {{"id", "t"}, {"menu", shown_menu->id()}});
  const auto tray = app().page_trays().back();
  ok("doc-a", "event:listen", {{"event", "menu:item_clicked"}});
  const auto on_item = tray->on_item;
  const auto on_clicked = tray->on_clicked;
  ok("doc-a", "tray:remove_by_id", {{"id", "t"}});
  // A click that the desktop sent just before the tray went.
  on_item(open->id());
  on_clicked();
  EXPECT_EQ(delivered(), std::vector<std::string>{});
}

TEST_F(PageTrays, TheIconFolderMustBeTheUsersOwnAndClosedToOthers) {
  const ResourceId rid = create("doc-a");
  char pattern[] = "/tmp/tray-folders-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  const std::string open_to_all = root + "/open";
  const std::string link = root + "/link";
  const std::string file = root + "/file";
  // A closed folder of the user's own inside an open one, which another
  // user could swap for a folder of theirs between the check and a write.
  const std::string swappable = open_to_all + "/inside";
  ASSERT_EQ(mkdir(open_to_all.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(swappable.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open_to_all.c_str(), 0777), 0);
  ASSERT_EQ(symlink(root.c_str(), link.c_str()), 0);
  ASSERT_EQ(close(creat(file.c_str(), 0600)), 0);
  struct Case {
    std::string path;
    const char* error;
  };
  const Case cases[] = {
      {open_to_all, "may be written by other users"},
      {swappable, "where other users may replace it"},
      {link, "is a symbolic link"},
      {file, "is not a directory"},
      {root + "/missing", "cannot inspect"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(error("doc-a", "tray:set_temp_dir", {{"rid", rid}, {"path", c.path}}).find(c.error),
              std::string::npos)
        << c.path;
  }
  EXPECT_EQ(last_tray().icon_folder, std::nullopt);
  ok("doc-a", "tray:set_temp_dir", {{"rid", rid}, {"path", root}});
  EXPECT_EQ(last_tray().icon_folder, root);
  ok("doc-a", "tray:set_temp_dir", {{"rid", rid}, {"path", nullptr}});
  EXPECT_EQ(last_tray().icon_folder, std::nullopt);
  std::filesystem::remove_all(root);
}

TEST_F(PageTrays, ADesktopThatRefusesTraysLeavesNoResource) {
  build({.fail_trays = true});
  EXPECT_NE(error("doc-a", "tray:create", {{"id", "t"}}).find("no tray host"), std::string::npos);
  EXPECT_TRUE(ok("doc-a", "tray:find_by_id", {{"id", "t"}}).is_null());
  EXPECT_EQ(scripts().resources().size(), 0u);
}

}  // namespace
}  // namespace kesta::scripting
