// The menu operations of page scripts on the headless platform, over a
// window system of the test's own that records pop-ups and menu bars: bad
// arguments, whose identifiers a page may use, what a chosen item tells
// which page, what each window's bar holds, and what goes with a document.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/headless/headless_platform.h"
#include "scripting/images/image.h"
#include "scripting/menus/menu_screens.h"
#include "tests/scripting/fake_window_system.h"
#include "tests/scripting/shell_app_fixture.h"

namespace kesta::scripting {
namespace {

using namespace kesta::platform;
using Json = nlohmann::json;

// Both windows show this address, so a page is told apart by its window label and document name
// alone.
constexpr char LOCAL[] = "http://localhost:4000/";

// Records the pop-ups and bars it is asked to show.
class MenuWindows final : public fakes::FakeWindowSystem {
 public:
  // One entry per call, kept after the call returns: a test plays the user by calling on_item with
  // an item's identifier whenever it likes.
  struct Popup {
    std::string label;
    PageMenu menu;
    std::optional<ContentPoint> at;
    PageMenuActivated on_item;
  };
  // Holds only the latest state of a window's bar. An empty menu means that the window was told to
  // show none.
  struct Bar {
    std::optional<PageMenu> menu;
    PageMenuActivated on_item;
    // Counts every call for this window, including those that take the menu away.
    int pushes = 0;
  };
  // Grows with each pop-up, which can move the entries, so a reference to one is good only until
  // the next pop-up.
  std::vector<Popup> popups;
  std::vector<uint64_t> dismissed;
  std::map<std::string, Bar, std::less<>> bars;

  Result<void> popup_menu(std::string_view label, PageMenu menu, std::optional<ContentPoint> at,
                          PageMenuActivated on_item) override {
    popups.push_back({std::string(label), std::move(menu), at, std::move(on_item)});
    return {};
  }
  // Only notes the identifier; the entry in `popups` stays, so a test can still look at it.
  void dismiss_popup_menu(uint64_t menu_id) override { dismissed.push_back(menu_id); }
  Result<void> set_page_menu_bar(std::string_view label, std::optional<PageMenu> menu,
                                 PageMenuActivated on_item) override {
    // The first push for a label creates its entry.
    Bar& bar = bars[std::string(label)];
    bar.menu = std::move(menu);
    bar.on_item = std::move(on_item);
    ++bar.pushes;
    return {};
  }

  // The texts of a bar's entries, "-" for none.
  std::vector<std::string> bar_texts(const std::string& label) {
    // An empty menu gives an empty list, which differs from the "-" of a bar without a menu.
    // Looking up an unknown label adds an entry to `bars`, so a test that expects no pushes must
    // check `bars` itself.
    std::vector<std::string> texts;
    if (!bars[label].menu) return {"-"};
    for (const auto& item : bars[label].menu->items) texts.push_back(item.text);
    return texts;
  }
};

// Two windows, each with a page of its own: "main" shows doc-a and "other" shows doc-b. Requests
// go in as JSON text under a window label and a document name, and the effects are read from
// `windows` and from the deliveries to pages.
class MenuCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = build_shell_app(platform);
    ASSERT_TRUE(built);
    // The cast is unchecked; it relies on `platform` being the headless one, whose apps are of
    // this type.
    app = std::static_pointer_cast<headless::HeadlessApp>(*built);
    for (const char* label : {"main", "other"}) {
      app->add_window(label);
      // The bare lookup is there for its effect: it gives the fake a window under this label.
      windows.windows[label];
    }
    app->set_window_system(&windows);
    app->show_page("main", LOCAL, "doc-a");
    app->show_page("other", LOCAL, "doc-b");
  }

  // What the document `document` of the window `label` is answered.
  Result<Json> ask(const std::string& label, const std::string& document, const std::string& operation,
                   const Json& args = Json::object()) {
    // The request takes the same form as a page's own, and a refusal comes back as the error.
    // Label and document are separate arguments, so a test can speak for either page.
    Json body = {{"cmd", operation}, {"args", args}};
    auto answer = app->handle_script_request(label, LOCAL, body.dump(), document);
    if (!answer) return answer.error();
    return Json::parse(*answer);
  }
  // Short form for the page in "main", the one most tests act as.
  Result<Json> ask(const std::string& operation, const Json& args = Json::object()) {
    return ask("main", "doc-a", operation, args);
  }
  uint64_t made(const std::string& operation, const Json& args = Json::object(),
                const std::string& label = "main", const std::string& document = "doc-a") {
    // On failure the test is marked as failed but goes on with 0, which the operations refuse as
    // an identifier.
    auto id = ask(label, document, operation, args);
    EXPECT_TRUE(id) << operation << ": " << id.error().message;
    return id ? id->get<uint64_t>() : 0;
  }
  // A menu of `items`, made by the page in "main".
  uint64_t menu_of(const std::vector<uint64_t>& items, const std::string& label = "main",
                   const std::string& document = "doc-a") {
    // The menu and its items must belong to the same document, because identifiers are looked up
    // for the asking document only. The items are appended in the order given.
    const uint64_t menu = made("menu:create_menu", Json::object(), label, document);
    for (uint64_t item : items)
      EXPECT_TRUE(ask(label, document, "menu:append", {{"menu", menu}, {"item", item}}));
    return menu;
  }
  uint64_t image() {
    // Four bytes of 255 make a single opaque white pixel.
    auto picture = image_from_rgba(std::vector<uint8_t>(4, 255), 1, 1);
    EXPECT_TRUE(picture);
    auto* scripts = script_interface(*app);
    // The image is put straight into the resources without a page operation. The call names doc-a
    // in "main" as the holder, so only that document can use the identifier, for instance with
    // menu:set_icon.
    ScriptCall call{"main", LOCAL, "doc-a", "image:from_rgba", Json::object()};
    auto id = scripts->hold(call, ResourceKind::image, std::make_shared<Image>(std::move(*picture)));
    EXPECT_TRUE(id);
    return *id;
  }
  // The "menu:item_clicked" payloads each document received since the last
  // look.
  std::vector<std::pair<std::string, Json>> clicks() {
    // Events reach the pages through the app's pending work, so that has to run before the
    // deliveries are read.
    app->pump();
    std::vector<std::pair<std::string, Json>> found;
    const auto& deliveries = app->page_deliveries();
    // m_seen also moves past deliveries of other events and keeps its place between calls. A
    // second call without new clicks therefore returns an empty list.
    for (; m_seen < deliveries.size(); ++m_seen) {
      if (deliveries[m_seen].detail["event"] == "menu:item_clicked")
        found.emplace_back(deliveries[m_seen].document, deliveries[m_seen].detail["payload"]);
    }
    return found;
  }

  headless::HeadlessPlatform platform;
  std::shared_ptr<headless::HeadlessApp> app;
  MenuWindows windows;

 private:
  // Index of the first delivery that clicks() has not looked at yet.
  size_t m_seen = 0;
};

TEST_F(MenuCommands, EveryOperationAnswersABadArgumentWithAnError) {
  // A normal item and an empty menu, neither in the other. The rows below depend on it: the item
  // is no check item, it cannot be removed from the menu, and 0 is the only position for an
  // insertion.
  const uint64_t item = made("menu:create_item", {{"text", "Plain"}});
  const uint64_t menu = menu_of({});
  struct Case {
    const char* operation;
    Json args;
    std::string error;  // the answer starts with it
  };
  // Errors come from several steps: reading the argument, finding the identifier, checking that it
  // is of the right kind, and the operation itself. Position 1 passes the reader's range of 0 to
  // 1000 and is then refused against the empty menu, as "from 0 to 0". A wrong kind is named as
  // such, while an unknown identifier is reported as something the page does not have.
  const Case cases[] = {
      {"menu:create_item", {{"kind", "radio"}}, "\"kind\" must be one of"},
      {"menu:create_item",
       {{"kind", "submenu"}, {"submenu", item}},
       "resource " + std::to_string(item) + " is a menu item, not a menu"},
      {"menu:create_item", {{"icon", 424242}}, "this page has no image 424242"},
      {"menu:create_item", {{"icon", menu}}, "resource " + std::to_string(menu) + " is a menu, not an image"},
      {"menu:append", {{"menu", menu}}, "\"item\" must be a whole number"},
      {"menu:append", {{"item", item}}, "\"menu\" must be a whole number"},
      {"menu:prepend", {{"menu", "first"}, {"item", item}}, "\"menu\" must be a whole number"},
      {"menu:prepend",
       {{"menu", item}, {"item", item}},
       "resource " + std::to_string(item) + " is a menu item, not a menu"},
      {"menu:insert", {{"menu", menu}, {"item", item}}, "\"position\" must be a whole number from 0 to 1000"},
      {"menu:insert", {{"menu", menu}, {"item", item}, {"position", 1}}, "\"position\" must be from 0 to 0"},
      {"menu:remove", {{"menu", menu}, {"item", item}}, "item " + std::to_string(item) + " is not in menu"},
      {"menu:remove",
       {{"menu", menu}, {"item", menu}},
       "resource " + std::to_string(menu) + " is a menu, not a menu item"},
      {"menu:items", Json::object(), "\"menu\" must be a whole number"},
      {"menu:text", {{"item", 0}}, "\"item\" must be a whole number from 1"},
      {"menu:set_text", {{"item", item}}, "\"text\" must be a string"},
      {"menu:set_text", {{"item", item}, {"text", 3}}, "\"text\" must be a string"},
      {"menu:is_enabled", {{"item", true}}, "\"item\" must be a whole number"},
      {"menu:set_enabled", {{"item", item}, {"enabled", "no"}}, "\"enabled\""},
      {"menu:is_checked", {{"item", 1.5}}, "\"item\" must be a whole number"},
      {"menu:set_checked", {{"item", item}}, "\"checked\""},
      {"menu:set_checked",
       {{"item", item}, {"checked", true}},
       "item " + std::to_string(item) + " is not a check item"},
      {"menu:set_shortcut", {{"item", item}, {"shortcut", "Primary+Nope"}}, "\"shortcut\" names a key"},
      {"menu:set_icon", {{"item", item}, {"icon", "x"}}, "\"icon\" must be a whole number"},
      {"menu:set_icon",
       {{"item", item}, {"icon", item}},
       "resource " + std::to_string(item) + " is a menu item, not an image"},
      {"menu:popup", {{"menu", menu}, {"x", 1}}, "\"x\" and \"y\" come together"},
      {"menu:popup", {{"menu", menu}, {"label", "nowhere"}}, "no window \"nowhere\""},
      {"menu:popup", {{"menu", menu}, {"label", 7}}, "\"label\" must be a string"},
      {"menu:set_as_app_menu", {{"menu", "bar"}}, "\"menu\" must be a whole number"},
      {"menu:set_as_window_menu", {{"menu", menu}, {"label", "nowhere"}}, "no window \"nowhere\""},
      {"menu:set_as_window_list_menu",
       {{"menu", item}},
       "resource " + std::to_string(item) + " is a menu item, not a menu"},
      {"menu:set_as_help_menu", {{"menu", 99999}}, "this page has no menu 99999"},
  };
  for (const auto& c : cases) {
    auto answer = ask(c.operation, c.args);
    ASSERT_FALSE(answer) << c.operation << " " << c.args.dump();
    // Compares only the start, so the table can stop before details such as the upper bound of an
    // identifier.
    EXPECT_EQ(answer.error().message.rfind(c.error, 0), 0u)
        << c.operation << " " << c.args.dump() << ": " << answer.error().message;
  }
  // None of them changed the menu.
  EXPECT_EQ(*ask("menu:items", {{"menu", menu}}), Json::array());
}

TEST_F(MenuCommands, APageReadsAndChangesWhatItMade) {
  const uint64_t check = made("menu:create_item", {{"kind", "check"}, {"text", "Wrap"}, {"checked", true}});
  const uint64_t plain = made("menu:create_item", {{"text", "Plain"}, {"enabled", false}});
  const uint64_t menu = menu_of({plain});
  // The menu holds only `plain` so far, so this puts `check` before it. Inserting at 1 then places
  // the third item between the two.
  ASSERT_TRUE(ask("menu:prepend", {{"menu", menu}, {"item", check}}));
  const uint64_t third = made("menu:create_item");
  ASSERT_TRUE(ask("menu:insert", {{"menu", menu}, {"item", third}, {"position", 1}}));
  EXPECT_EQ(*ask("menu:items", {{"menu", menu}}), Json::array({check, third, plain}));
  ASSERT_TRUE(ask("menu:remove", {{"menu", menu}, {"item", third}}));
  EXPECT_EQ(*ask("menu:items", {{"menu", menu}}), Json::array({check, plain}));

  EXPECT_EQ(*ask("menu:text", {{"item", check}}), "Wrap");
  EXPECT_EQ(*ask("menu:is_checked", {{"item", check}}), true);
  // Asking a normal item whether it is checked answers false, although setting the mark on one is
  // an error.
  EXPECT_EQ(*ask("menu:is_checked", {{"item", plain}}), false);
  EXPECT_EQ(*ask("menu:is_enabled", {{"item", plain}}), false);
  ASSERT_TRUE(ask("menu:set_text", {{"item", check}, {"text", "Wrap lines"}}));
  ASSERT_TRUE(ask("menu:set_checked", {{"item", check}, {"checked", false}}));
  ASSERT_TRUE(ask("menu:set_enabled", {{"item", plain}, {"enabled", true}}));
  ASSERT_TRUE(ask("menu:set_shortcut", {{"item", plain}, {"shortcut", "Alt+F4"}}));
  // image() holds its picture for doc-a, the same document that asks here; another page could not
  // use that identifier.
  ASSERT_TRUE(ask("menu:set_icon", {{"item", plain}, {"icon", image()}}));
  EXPECT_EQ(*ask("menu:text", {{"item", check}}), "Wrap lines");
  EXPECT_EQ(*ask("menu:is_checked", {{"item", check}}), false);
  EXPECT_EQ(*ask("menu:is_enabled", {{"item", plain}}), true);

  ASSERT_TRUE(ask("menu:popup", {{"menu", menu}}));
  // Valid only until the next pop-up, which adds to the vector; the checks after that one go
  // through back() again.
  const PageMenu& shown = windows.popups.back().menu;
  ASSERT_EQ(shown.items.size(), 2u);
  EXPECT_EQ(shown.items[0].text, "Wrap lines");
  ASSERT_TRUE(shown.items[1].accelerator);
  EXPECT_TRUE(shown.items[1].accelerator->alt);
  EXPECT_TRUE(shown.items[1].icon);
  // Null takes the shortcut and the icon away.
  ASSERT_TRUE(ask("menu:set_shortcut", {{"item", plain}, {"shortcut", nullptr}}));
  ASSERT_TRUE(ask("menu:set_icon", {{"item", plain}, {"icon", nullptr}}));
  // A recorded menu is a snapshot from the moment of its pop-up, so the removals show only in a
  // new one.
  ASSERT_TRUE(ask("menu:popup", {{"menu", menu}}));
  EXPECT_FALSE(windows.popups.back().menu.items[1].accelerator);
  EXPECT_FALSE(windows.popups.back().menu.items[1].icon);
}

TEST_F(MenuCommands, AnotherDocumentsIdentifiersFindNothing) {
  const uint64_t item = made("menu:create_item");
  const uint64_t menu = menu_of({item});
  // One way of reading a menu, one of reading an item and two of putting a menu on screen.
  const std::pair<const char*, Json> uses[] = {
      {"menu:items", {{"menu", menu}}},
      {"menu:text", {{"item", item}}},
      {"menu:popup", {{"menu", menu}}},
      {"menu:set_as_app_menu", {{"menu", menu}}},
  };
  // The page of the other window, and the next document of the same one.
  for (const auto& [label, document] : {std::pair{"other", "doc-b"}, std::pair{"main", "doc-a2"}}) {
    // Only the second round replaces doc-a. The first one therefore shows that the other window's
    // page is refused while the owner is still there, the second that the next document in the
    // same window inherits nothing.
    if (std::string(document) == "doc-a2") app->show_page("main", LOCAL, "doc-a2");
    for (const auto& [operation, args] : uses) {
      auto answer = ask(label, document, operation, args);
      ASSERT_FALSE(answer) << document << " " << operation;
      // The answer is the same as for an identifier that was never given out, so a page does not
      // learn that another one holds it.
      EXPECT_EQ(answer.error().message.rfind("this page has no ", 0), 0u) << answer.error().message;
    }
  }
  // The refusals came before anything reached the window system: no pop-up and not a single push
  // to a bar.
  EXPECT_TRUE(windows.popups.empty());
  EXPECT_TRUE(windows.bars.empty());
}

TEST_F(MenuCommands, AChosenItemFlipsBeforeOnlyTheOwningDocumentHearsOfIt) {
  // Both pages listen, so that silence in doc-b means the event was kept from it and not that
  // nobody was waiting for it.
  for (const auto& [label, document] : {std::pair{"main", "doc-a"}, std::pair{"other", "doc-b"}})
    ASSERT_TRUE(ask(label, document, "event:listen", {{"event", "menu:item_clicked"}}));
  const uint64_t check = made("menu:create_item", {{"kind", "check"}});
  const uint64_t plain = made("menu:create_item");
  const uint64_t below = menu_of({plain});
  const uint64_t sub = made("menu:create_item", {{"kind", "submenu"}, {"submenu", below}});
  const uint64_t menu = menu_of({check, sub});
  // The menu opens over "other" although the page in "main" made it. That separates the window
  // where a choice happens from the document that must hear of it.
  ASSERT_TRUE(ask("menu:popup", {{"menu", menu}, {"label", "other"}, {"x", 10}, {"y", 20}}));
  ASSERT_EQ(windows.popups.size(), 1u);
  auto& popup = windows.popups.back();
  EXPECT_EQ(popup.label, "other");
  ASSERT_TRUE(popup.at);
  EXPECT_EQ(popup.at->x, 10);
  EXPECT_EQ(popup.at->y, 20);

  popup.on_item(check);
  // Read before clicks() runs the pending work, so the mark is already set by the time the page
  // can receive the event.
  EXPECT_EQ(*ask("menu:is_checked", {{"item", check}}), true);
  popup.on_item(plain);
  popup.on_item(check);
  // "menu" names the menu that was popped up, even for `plain`, which sits in the submenu `below`.
  // "checked" has the new state of a check item, true and then false again, and is null for other
  // items.
  const std::vector<std::pair<std::string, Json>> expected = {
      {"doc-a", {{"menu", menu}, {"item", check}, {"checked", true}}},
      {"doc-a", {{"menu", menu}, {"item", plain}, {"checked", nullptr}}},
      {"doc-a", {{"menu", menu}, {"item", check}, {"checked", false}}},
  };
  EXPECT_EQ(clicks(), expected);
  // A submenu is no choice, and an item taken out of the menu is no longer
  // in it.
  popup.on_item(sub);
  // The pop-up is still open with its old contents. The choice that follows is judged by what the
  // menu holds now, so it has no effect.
  ASSERT_TRUE(ask("menu:remove", {{"menu", below}, {"item", plain}}));
  popup.on_item(plain);
  EXPECT_TRUE(clicks().empty());
}

TEST_F(MenuCommands, EachBarShowsTheWindowsOwnMenuElseTheApplicationMenu) {
  const uint64_t open = made("menu:create_item", {{"text", "Open"}, {"shortcut", "Primary+O"}});
  const uint64_t file =
      made("menu:create_item", {{"kind", "submenu"}, {"text", "File"}, {"submenu", menu_of({open})}});
  const uint64_t about = made("menu:create_item", {{"text", "About"}});
  const uint64_t help_menu = menu_of({about});
  const uint64_t help =
      made("menu:create_item", {{"kind", "submenu"}, {"text", "Help"}, {"submenu", help_menu}});
  const uint64_t windows_menu = menu_of({});
  const uint64_t window_list =
      made("menu:create_item", {{"kind", "submenu"}, {"text", "Window"}, {"submenu", windows_menu}});
  // Help is put first on purpose, so that its later move to the end can be seen.
  const uint64_t app_menu = menu_of({help, file, window_list});

  // One call fills the bars of both windows, because neither has a menu of its own yet.
  ASSERT_TRUE(ask("menu:set_as_app_menu", {{"menu", app_menu}}));
  EXPECT_EQ(windows.bar_texts("main"), (std::vector<std::string>{"Help", "File", "Window"}));
  EXPECT_EQ(windows.bar_texts("other"), windows.bar_texts("main"));
  // The help menu is named by the submenu's own identifier, not by the item that opens it. That
  // item moves to the end: Help, File, Window becomes File, Window, Help.
  ASSERT_TRUE(ask("menu:set_as_help_menu", {{"menu", help_menu}}));
  EXPECT_EQ(windows.bar_texts("main"), (std::vector<std::string>{"File", "Window", "Help"}));
  // The page left this menu empty, so the entries found in it below are the ones added for the
  // windows.
  ASSERT_TRUE(ask("menu:set_as_window_list_menu", {{"menu", windows_menu}}));
  // Drops whatever the fake noted so far, so that the focus checked below can only come from the
  // choice in the list.
  windows.windows["other"].actions.clear();
  {
    // Index 1 is the Window item, now that Help has moved to the end.
    const PageMenuItem& list = windows.bars["main"].menu->items[1];
    ASSERT_EQ(list.children.size(), 2u);
    EXPECT_EQ(list.children[0].text, "fake");  // each window by its title
    // The second entry stands for "other". Choosing it brings that window forward, even when the
    // choice is made in the bar of "main".
    windows.bars["main"].on_item(list.children[1].id);
    EXPECT_EQ(windows.windows["other"].actions, std::vector<std::string>{"focus"});
  }

  // A change shows at once, and a choice in the bar is the page's.
  const int pushes = windows.bars["main"].pushes;
  ASSERT_TRUE(ask("menu:set_text", {{"item", file}, {"text", "Document"}}));
  // Only that there was a further push matters; how many one change causes is left open.
  EXPECT_GT(windows.bars["main"].pushes, pushes);
  EXPECT_EQ(windows.bar_texts("main")[0], "Document");
  ASSERT_TRUE(ask("event:listen", {{"event", "menu:item_clicked"}}));
  // Chosen in the bar of "other", yet doc-a hears of it, because it made the menu. The payload
  // names the application menu at the top, not the File submenu that holds the item.
  windows.bars["other"].on_item(open);
  EXPECT_EQ(clicks(), (std::vector<std::pair<std::string, Json>>{
                          {"doc-a", {{"menu", app_menu}, {"item", open}, {"checked", nullptr}}}}));

  // The other window's own menu takes the application menu's place there,
  // until its page takes it away.
  const uint64_t own =
      menu_of({made("menu:create_item", {{"text", "Own"}}, "other", "doc-b")}, "other", "doc-b");
  // No label is given, and the menu lands in the asking page's own window.
  ASSERT_TRUE(ask("other", "doc-b", "menu:set_as_window_menu", {{"menu", own}}));
  EXPECT_EQ(windows.bar_texts("other"), std::vector<std::string>{"Own"});
  EXPECT_EQ(windows.bar_texts("main")[0], "Document");
  // Null removes the window's own menu, and the bar falls back to the application menu with its
  // current texts.
  ASSERT_TRUE(ask("other", "doc-b", "menu:set_as_window_menu", {{"menu", nullptr}}));
  EXPECT_EQ(windows.bar_texts("other")[0], "Document");
  // With neither kind of menu left, both bars are told to show none.
  ASSERT_TRUE(ask("menu:set_as_app_menu", {{"menu", nullptr}}));
  EXPECT_EQ(windows.bar_texts("main"), std::vector<std::string>{"-"});
  EXPECT_EQ(windows.bar_texts("other"), std::vector<std::string>{"-"});
}

TEST_F(MenuCommands, WhatADocumentMadeLeavesTheScreenWithIt) {
  // Sets up three things with different fates: an application menu and an open pop-up from doc-a,
  // and a window menu from doc-b that hides the application menu in "other".
  const uint64_t app_menu = menu_of({made("menu:create_item", {{"text", "Mine"}})});
  ASSERT_TRUE(ask("menu:set_as_app_menu", {{"menu", app_menu}}));
  const uint64_t popup = menu_of({made("menu:create_item")});
  ASSERT_TRUE(ask("menu:popup", {{"menu", popup}}));
  const uint64_t own =
      menu_of({made("menu:create_item", {{"text", "Own"}}, "other", "doc-b")}, "other", "doc-b");
  ASSERT_TRUE(ask("other", "doc-b", "menu:set_as_window_menu", {{"menu", own}}));
  ASSERT_EQ(windows.bar_texts("main"), std::vector<std::string>{"Mine"});

  // A reload of "main": its application menu leaves every bar, its pop-up
  // closes; the other window keeps its own.
  app->show_page("main", LOCAL, "doc-a2");
  EXPECT_EQ(windows.bar_texts("main"), std::vector<std::string>{"-"});
  EXPECT_EQ(windows.bar_texts("other"), std::vector<std::string>{"Own"});
  // The one dismissal carries the identifier of the popped-up menu. The application menu is not
  // dismissed this way; it leaves through a push to the bar.
  EXPECT_EQ(windows.dismissed, std::vector<uint64_t>{popup});
  // A window that closes takes its page's menu along.
  app->close_window("other");
  // The count covers the whole app. What doc-a held went at the reload, what doc-b held goes with
  // its window, and doc-a2 made nothing, so none may be left.
  EXPECT_TRUE(script_interface(*app)->resources().size() == 0u);
}

TEST_F(MenuCommands, AWindowSystemWithoutPageMenusSaysSo) {
  // The plain fake lacks the menu overrides of MenuWindows, so what it inherits answers instead.
  fakes::FakeWindowSystem plain;
  // Adds the window, so that the requests do not fail for want of one.
  plain.windows["main"];
  app->set_window_system(&plain);
  // Making a menu needs no support from the window system; only showing it does.
  const uint64_t menu = menu_of({});
  for (const char* operation : {"menu:popup", "menu:set_as_app_menu", "menu:set_as_window_menu"}) {
    auto answer = ask(operation, {{"menu", menu}});
    ASSERT_FALSE(answer) << operation;
    // The whole text is compared here, so the page gets the refusal without anything added.
    EXPECT_EQ(answer.error().message, NO_PAGE_MENUS) << operation;
  }
  // Having no window system at all is a separate case with an error of its own.
  app->set_window_system(nullptr);
  auto none = ask("menu:popup", {{"menu", menu}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "this platform has no windows");
}

}  // namespace
}  // namespace kesta::scripting
