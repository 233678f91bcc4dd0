// The menu model on its own: where entries go, what may not be put where
// (an item twice, a menu inside itself, too deep), what a snapshot shows,
// who hears of a change, and what an activation does.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scripting/menus/menu_model.h"

namespace kesta::scripting {
namespace {

// Menus and items with identifiers, as the resource table would number
// them.
class MenuModel : public ::testing::Test {
 protected:
  // Menus and items are numbered from one counter, starting at 1, so within a test no item shares
  // an identifier with a menu.
  std::shared_ptr<Menu> menu() {
    auto made = std::make_shared<Menu>(MenuOwner{"main", "doc"});
    made->set_id(++m_last_id);
    return made;
  }
  // An item without a text is named after the identifier it is about to get: with m_last_id at 3
  // it becomes "item4" and its id is 4.
  std::shared_ptr<MenuItem> item(MenuItemKind kind = MenuItemKind::normal, std::string text = "") {
    auto made =
        std::make_shared<MenuItem>(kind, text.empty() ? "item" + std::to_string(m_last_id + 1) : text);
    made->set_id(++m_last_id);
    return made;
  }
  // The item is handed to its own attach_submenu so that the menu below knows its holder. That
  // link does not keep the item alive: dropping the returned pointer before an insertion leaves
  // the menu without a holder again. EXPECT_TRUE is used because ASSERT_TRUE does not compile in a
  // function that returns a value.
  std::shared_ptr<MenuItem> submenu_item(const std::shared_ptr<Menu>& below) {
    auto made = item(MenuItemKind::submenu);
    EXPECT_TRUE(made->attach_submenu(below, made));
    return made;
  }
  static std::vector<ResourceId> ids(const Menu& menu) {
    std::vector<ResourceId> found;
    for (const auto& entry : menu.items()) found.push_back(entry->id());
    return found;
  }

 private:
  ResourceId m_last_id = 0;
};

TEST_F(MenuModel, EntriesGoWhereTheyAreAskedAndLeaveWhenRemoved) {
  auto m = menu();
  auto a = item();
  auto b = item();
  auto c = item();
  auto d = item();
  ASSERT_TRUE(m->insert(a, 0, m));
  ASSERT_TRUE(m->insert(b, 1, m));  // at the end
  ASSERT_TRUE(m->insert(c, 0, m));  // first
  ASSERT_TRUE(m->insert(d, 2, m));  // between
  // Step by step the menu reads a; a b; c a b; c a d b. An insertion pushes the entry at that
  // position, and those after it, one place back.
  EXPECT_EQ(ids(*m), (std::vector<ResourceId>{c->id(), a->id(), d->id(), b->id()}));
  // Four entries leave the positions 0 to 4, where 4 is the place after the last; 5 is the first
  // one out of range.
  auto beyond = m->insert(item(), 5, m);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message, "\"position\" must be from 0 to 4");

  EXPECT_TRUE(m->remove(*a));
  EXPECT_FALSE(m->remove(*a));
  EXPECT_EQ(a->parent(), nullptr);
  EXPECT_EQ(ids(*m), (std::vector<ResourceId>{c->id(), d->id(), b->id()}));
  // A removed item may go elsewhere.
  auto other = menu();
  EXPECT_TRUE(other->insert(a, 0, other));
  EXPECT_EQ(a->parent(), other);
}

TEST_F(MenuModel, AnItemSitsInOneMenuAndAMenuUnderOneItem) {
  auto first = menu();
  auto second = menu();
  auto shared = item();
  ASSERT_TRUE(first->insert(shared, 0, first));
  // Inserting an item again into the menu it is already in gets the same refusal as another menu
  // does: insert never moves an item.
  for (auto& target : {first, second}) {
    auto again = target->insert(shared, 0, target);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "item " + std::to_string(shared->id()) + " is in menu " +
                                         std::to_string(first->id()) + " already; remove it there first");
  }
  EXPECT_EQ(ids(*second), std::vector<ResourceId>{});

  auto below = menu();
  auto holder = submenu_item(below);
  auto rival = item(MenuItemKind::submenu);
  auto taken = rival->attach_submenu(below, rival);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "menu " + std::to_string(below->id()) + " is the submenu of item " +
                                       std::to_string(holder->id()) + " already");
  EXPECT_FALSE(item()->attach_submenu(menu(), nullptr));
  // Once the holder goes, the menu is free.
  holder.reset();
  // The test alone owned the holder, so the reset destroyed it. An owning link from the menu back
  // to its holder would keep the menu taken, and this attachment would fail.
  EXPECT_TRUE(rival->attach_submenu(below, rival));
}

TEST_F(MenuModel, NoMenuHoldsItselfAndMenusNestAtMostSixteenDeep) {
  auto top = menu();
  auto middle = menu();
  ASSERT_TRUE(top->insert(submenu_item(middle), 0, top));
  // The item whose submenu is the top menu fits in neither menu.
  auto holds_top = submenu_item(top);
  // In top the item would close the loop directly, in middle by way of the menu above it, so the
  // check has to look further up than the target.
  for (const auto& into : {top, middle}) {
    auto refused = into->insert(holds_top, 0, into);
    ASSERT_FALSE(refused) << into->id();
    EXPECT_EQ(refused.error().message, "a menu cannot hold itself, not even through its submenus");
  }
  EXPECT_EQ(holds_top->parent(), nullptr);
  EXPECT_TRUE(middle->insert(submenu_item(menu()), 0, middle));

  // A chain of sixteen menus is as deep as they go, whichever end grows.
  std::vector<std::shared_ptr<Menu>> chain{menu()};
  // One menu is in the chain already, so with a limit of 16 the loop adds 15, each inside the one
  // before it.
  for (size_t i = 1; i < MAX_MENU_DEPTH; ++i) {
    chain.push_back(menu());
    ASSERT_TRUE(chain[i - 1]->insert(submenu_item(chain[i]), 0, chain[i - 1])) << i;
  }
  // The depth counts the menus down to the target together with those below the new entry: here 16
  // and 1, and for the menu put on top further down 1 and 16. Both make 17.
  auto deeper = submenu_item(menu());
  auto too_deep = chain.back()->insert(deeper, 0, chain.back());
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message, "menus nest at most 16 deep");
  auto above = menu();
  auto too_high = above->insert(submenu_item(chain.front()), 0, above);
  ASSERT_FALSE(too_high);
  EXPECT_EQ(too_high.error().message, "menus nest at most 16 deep");
  // A plain item at the bottom adds no level.
  EXPECT_TRUE(chain.back()->insert(item(), 0, chain.back()));
}

TEST_F(MenuModel, AMenuHoldsAtMostAThousandEntries) {
  auto m = menu();
  for (size_t i = 0; i < MAX_MENU_ITEMS; ++i) ASSERT_TRUE(m->insert(item(), i, m));
  // Position 0 is a valid one in a full menu, so the refusal is about the count.
  auto full = m->insert(item(), 0, m);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "a menu holds at most 1000 items");
}

TEST_F(MenuModel, ASnapshotShowsEveryPropertyAndSharesTheIconsPixels) {
  auto m = menu();
  auto check = item(MenuItemKind::check, "Wrap");
  ASSERT_TRUE(check->set_checked(true));
  check->set_accelerator(platform::Accelerator{true, true, false, "W"});
  auto off = item(MenuItemKind::normal, "Off");
  off->set_enabled(false);
  // Four bytes for each pixel: 2 wide by 3 high makes 24. The unequal sides let the checks below
  // notice a swapped width and height.
  auto picture = image_from_rgba(std::vector<uint8_t>(2 * 3 * 4, 7), 2, 3);
  ASSERT_TRUE(picture);
  auto icon = std::make_shared<const Image>(std::move(*picture));
  off->set_icon(icon);
  auto below = menu();
  ASSERT_TRUE(below->insert(item(MenuItemKind::separator), 0, below));
  auto sub = submenu_item(below);
  // The size is read anew for each entry, so each goes to the end and the snapshot has check at 0,
  // off at 1 and sub at 2.
  for (auto& each : {check, off, sub}) ASSERT_TRUE(m->insert(each, m->items().size(), m));

  const platform::PageMenu shown = m->snapshot();
  EXPECT_EQ(shown.id, m->id());
  ASSERT_EQ(shown.items.size(), 3u);
  EXPECT_EQ(shown.items[0].kind, platform::PageMenuItem::Kind::check);
  EXPECT_EQ(shown.items[0].id, check->id());
  EXPECT_EQ(shown.items[0].text, "Wrap");
  EXPECT_TRUE(shown.items[0].checked);
  ASSERT_TRUE(shown.items[0].accelerator);
  EXPECT_TRUE(shown.items[0].accelerator->primary && shown.items[0].accelerator->shift);
  EXPECT_EQ(shown.items[0].accelerator->key, "W");
  EXPECT_FALSE(shown.items[1].enabled);
  ASSERT_TRUE(shown.items[1].icon);
  EXPECT_EQ(shown.items[1].icon->width, 2u);
  EXPECT_EQ(shown.items[1].icon->height, 3u);
  // Addresses are compared, not bytes: a copy of the pixels would fail here.
  EXPECT_EQ(shown.items[1].icon->rgba.get(), &icon->rgba());
  EXPECT_FALSE(shown.items[0].icon);
  EXPECT_EQ(shown.items[2].kind, platform::PageMenuItem::Kind::submenu);
  ASSERT_EQ(shown.items[2].children.size(), 1u);
  EXPECT_EQ(shown.items[2].children[0].kind, platform::PageMenuItem::Kind::separator);

  // Only check items carry a mark.
  auto refused = off->set_checked(true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "item " + std::to_string(off->id()) + " is not a check item");
}

TEST_F(MenuModel, WatchersOfEveryMenuAboveHearOfAChangeUntilTheyLetGo) {
  auto top = menu();
  auto below = menu();
  auto deep = item();
  ASSERT_TRUE(below->insert(deep, 0, below));
  ASSERT_TRUE(top->insert(submenu_item(below), 0, top));
  std::vector<std::string> heard;
  // The returned watch has to be kept, as the callback is registered only while it lives.
  auto top_watch = top->watch(
      [&](MenuChange change) { heard.push_back(change == MenuChange::gone ? "top gone" : "top"); });
  auto below_watch = below->watch([&](MenuChange) { heard.push_back("below"); });

  deep->set_text("renamed");
  // A change climbs from the menu that holds the item to those above it, nearest first.
  EXPECT_EQ(heard, (std::vector<std::string>{"below", "top"}));
  heard.clear();
  ASSERT_TRUE(top->insert(item(), 1, top));
  EXPECT_EQ(heard, std::vector<std::string>{"top"});
  heard.clear();
  ASSERT_TRUE(below->remove(*deep));
  EXPECT_EQ(heard, (std::vector<std::string>{"below", "top"}));
  heard.clear();
  // Out of the menu, the item's changes reach no one.
  deep->set_enabled(false);
  EXPECT_TRUE(heard.empty());

  // Replacing the watch with an empty one ends it. The menus stay linked, so the watcher of top
  // still hears of what is inserted below.
  below_watch = MenuWatch();
  auto other = item();
  ASSERT_TRUE(below->insert(other, 0, below));
  EXPECT_EQ(heard, std::vector<std::string>{"top"});
  heard.clear();
  // The test held the last owning pointer to top, so this destroys the menu although its entries
  // know their parent. The watch outlives the menu it was for.
  top.reset();
  EXPECT_EQ(heard, std::vector<std::string>{"top gone"});
}

TEST_F(MenuModel, AnActivationFlipsACheckItemAndIgnoresWhatCannotBeChosen) {
  auto top = menu();
  auto below = menu();
  auto check = item(MenuItemKind::check);
  auto plain = item();
  auto off = item();
  off->set_enabled(false);
  auto separator = item(MenuItemKind::separator);
  ASSERT_TRUE(below->insert(check, 0, below));
  auto sub = submenu_item(below);
  for (auto& each : {plain, off, separator, sub}) ASSERT_TRUE(top->insert(each, top->items().size(), top));
  int changes = 0;
  auto watch = top->watch([&](MenuChange) { ++changes; });

  // The check item sits in below, and top finds it through the submenu. The answer carries the
  // mark as it is after the flip.
  auto first = top->activate(check->id());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->item, check->id());
  EXPECT_EQ(first->checked, std::optional<bool>(true));
  EXPECT_TRUE(check->checked());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(top->activate(check->id())->checked, std::optional<bool>(false));
  auto normal = top->activate(plain->id());
  ASSERT_TRUE(normal);
  // No value tells an item without a mark from an unchecked one, which answers false.
  EXPECT_EQ(normal->checked, std::nullopt);
  // The four are a disabled item, a separator, an item that opens a submenu and an identifier
  // nobody has: this test hands out seven.
  for (ResourceId refused : {off->id(), separator->id(), sub->id(), ResourceId{999}}) {
    EXPECT_FALSE(top->activate(refused)) << refused;
  }
  // The submenu on its own knows only its own entries.
  EXPECT_FALSE(below->activate(plain->id()));
  EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace kesta::scripting
