#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scripting/resources/resource_table.h"

namespace kesta::scripting {
namespace {

// Stands for a tray or a menu: notes its end, as a tray's removal would be
// seen on the desktop.
struct Noted {
  Noted(std::vector<std::string>& end_log, std::string label) : ends(end_log), name(std::move(label)) {}
  ~Noted() { ends.push_back(name); }
  std::vector<std::string>& ends;
  std::string name;
};

struct Other {
  int value = 0;
};

constexpr char PAGE[] = "doc-1";
constexpr char OTHER_PAGE[] = "doc-2";

class ResourceTableTest : public ::testing::Test {
 protected:
  ResourceId add_noted(const std::string& document, const std::string& name,
                       ResourceKind kind = ResourceKind::tray) {
    return table.add(document, kind, std::make_shared<Noted>(ends, name));
  }

  std::vector<std::string> ends;
  ResourceTable table;
};

TEST_F(ResourceTableTest, OnlyTheOwningDocumentFindsAResourceAndOnlyAsWhatItIs) {
  const ResourceId id = add_noted(PAGE, "tray");
  const ResourceId other = table.add(OTHER_PAGE, ResourceKind::image, std::make_shared<Other>(Other{7}));
  struct Case {
    const char* what;
    ResourceId id;
    const char* document;
    bool found_as_noted;
    bool found_as_other;
  };
  const Case cases[] = {
      {"the owner", id, PAGE, true, false},
      {"another document", id, OTHER_PAGE, false, false},
      {"no document", id, "", false, false},
      {"the other document's own", other, OTHER_PAGE, false, true},
      {"the other document's, asked by the first", other, PAGE, false, false},
      {"an identifier never handed out", other + 1, PAGE, false, false},
      {"zero", 0, PAGE, false, false},
  };
  for (const auto& c : cases) {
    auto noted = table.find<Noted>(c.id, c.document);
    auto as_other = table.find<Other>(c.id, c.document);
    EXPECT_EQ(noted != nullptr, c.found_as_noted) << c.what;
    EXPECT_EQ(as_other != nullptr, c.found_as_other) << c.what;
    EXPECT_EQ(table.kind_of(c.id, c.document).has_value(), c.found_as_noted || c.found_as_other) << c.what;
  }
  EXPECT_EQ(table.find<Noted>(id, PAGE)->name, "tray");
  EXPECT_EQ(table.find<Other>(other, OTHER_PAGE)->value, 7);
  EXPECT_EQ(table.kind_of(id, PAGE), ResourceKind::tray);
  EXPECT_EQ(table.kind_of(other, OTHER_PAGE), ResourceKind::image);
}

TEST_F(ResourceTableTest, CloseReleasesOnlyTheOwnersResourceAndOnlyOnce) {
  const ResourceId mine = add_noted(PAGE, "mine");
  const ResourceId theirs = add_noted(OTHER_PAGE, "theirs");
  struct Step {
    ResourceId id;
    const char* document;
    bool released;
    std::vector<std::string> ends_after;
  };
  const Step steps[] = {
      {theirs, PAGE, false, {}},
      {mine, OTHER_PAGE, false, {}},
      {mine + theirs + 10, PAGE, false, {}},
      {mine, PAGE, true, {"mine"}},
      {mine, PAGE, false, {"mine"}},
      {theirs, OTHER_PAGE, true, {"mine", "theirs"}},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(table.close(step.id, step.document), step.released) << step.id << " by " << step.document;
    EXPECT_EQ(ends, step.ends_after) << step.id << " by " << step.document;
  }
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.find<Noted>(mine, PAGE), nullptr);
}

TEST_F(ResourceTableTest, AHolderOutsideTheTableKeepsTheObjectAliveAfterClose) {
  const ResourceId id = add_noted(PAGE, "held");
  std::shared_ptr<Noted> held = table.find<Noted>(id, PAGE);
  ASSERT_TRUE(table.close(id, PAGE));
  EXPECT_TRUE(ends.empty());
  EXPECT_EQ(table.find<Noted>(id, PAGE), nullptr);
  held.reset();
  EXPECT_EQ(ends, std::vector<std::string>{"held"});
}

TEST_F(ResourceTableTest, ReleasingADocumentReleasesAllItsResourcesNewestFirstAndNoOthers) {
  add_noted(PAGE, "menu", ResourceKind::menu);
  const ResourceId theirs = add_noted(OTHER_PAGE, "theirs");
  add_noted(PAGE, "item", ResourceKind::menu_item);
  const ResourceId closed = add_noted(PAGE, "closed early", ResourceKind::image);
  add_noted(PAGE, "tray");
  ASSERT_TRUE(table.close(closed, PAGE));
  ends.clear();

  EXPECT_EQ(table.release_document(PAGE), 3u);
  EXPECT_EQ(ends, (std::vector<std::string>{"tray", "item", "menu"}));
  EXPECT_EQ(table.size(), 1u);
  EXPECT_NE(table.find<Noted>(theirs, OTHER_PAGE), nullptr);
  EXPECT_EQ(table.release_document(PAGE), 0u);
  EXPECT_EQ(table.release_document("never seen"), 0u);
  EXPECT_EQ(table.size(), 1u);
}

TEST_F(ResourceTableTest, IdentifiersArePositiveAndNeverHandedOutTwice) {
  std::vector<ResourceId> seen;
  for (int round = 0; round < 3; ++round) {
    const ResourceId first = add_noted(PAGE, "a");
    const ResourceId second = add_noted(OTHER_PAGE, "b");
    seen.push_back(first);
    seen.push_back(second);
    // Freed identifiers stay freed: the next round gets new ones.
    ASSERT_TRUE(table.close(first, PAGE));
    EXPECT_EQ(table.release_document(OTHER_PAGE), 1u);
  }
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_GT(seen[i], 0u);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(seen[i], seen[j]) << i << " and " << j;
  }
  EXPECT_EQ(table.size(), 0u);
}

// An object whose destructor looks into the table, as a menu closing its
// own items would.
struct ClosesAnother {
  ResourceTable* table;
  ResourceId other = 0;
  ~ClosesAnother() { table->close(other, PAGE); }
};

TEST_F(ResourceTableTest, ADestructorMayCloseAnotherResourceOfTheTable) {
  enum class Release { close, document };
  for (Release release : {Release::close, Release::document}) {
    ends.clear();
    ResourceTable local;
    // The menu is older than its item, so a release in the order of making
    // would reach the menu first and have the item closed under it.
    auto menu = std::make_shared<ClosesAnother>(ClosesAnother{&local});
    const ResourceId menu_id = local.add(PAGE, ResourceKind::menu, menu);
    menu->other = local.add(PAGE, ResourceKind::menu_item, std::make_shared<Noted>(ends, "item"));
    menu.reset();
    if (release == Release::close) {
      ASSERT_TRUE(local.close(menu_id, PAGE));
    } else {
      ASSERT_EQ(local.release_document(PAGE), 2u);
    }
    EXPECT_EQ(ends, std::vector<std::string>{"item"});
    EXPECT_EQ(local.size(), 0u);
  }
}

TEST_F(ResourceTableTest, TheTablesEndReleasesWhatIsLeft) {
  {
    ResourceTable scoped;
    scoped.add(PAGE, ResourceKind::tray, std::make_shared<Noted>(ends, "first"));
    scoped.add(OTHER_PAGE, ResourceKind::tray, std::make_shared<Noted>(ends, "second"));
  }
  EXPECT_EQ(ends, (std::vector<std::string>{"second", "first"}));
}

TEST(ResourceKindName, NamesEachKindForThePage) {
  EXPECT_EQ(resource_kind_name(ResourceKind::menu), "menu");
  EXPECT_EQ(resource_kind_name(ResourceKind::menu_item), "menu item");
  EXPECT_EQ(resource_kind_name(ResourceKind::image), "image");
  EXPECT_EQ(resource_kind_name(ResourceKind::tray), "tray");
}

TEST(ResourceLimits, EachKindHasItsBoundPerDocumentAndImagesOneForAllPages) {
  // Small limits, so that every bound is met in a few steps.
  const ResourceLimits limits{.menus_per_document = 2,
                              .menu_items_per_document = 3,
                              .trays_per_document = 1,
                              .image_bytes_per_document = 100,
                              .image_bytes_per_app = 150};
  struct Case {
    ResourceKind kind;
    size_t allowed;
    const char* refusal;
  };
  const Case cases[] = {
      {ResourceKind::menu, 2, "a page may hold at most 2 menus; close one first"},
      {ResourceKind::menu_item, 3, "a page may hold at most 3 menu items; close one first"},
      {ResourceKind::tray, 1, "a page may hold at most 1 trays; close one first"},
  };
  for (const auto& c : cases) {
    ResourceTable table(limits);
    std::vector<ResourceId> ids;
    for (size_t i = 0; i < c.allowed; ++i) {
      ASSERT_TRUE(table.room_for(PAGE, c.kind)) << resource_kind_name(c.kind);
      ids.push_back(table.add(PAGE, c.kind, std::make_shared<Other>()));
    }
    auto refused = table.room_for(PAGE, c.kind);
    ASSERT_FALSE(refused) << resource_kind_name(c.kind);
    EXPECT_EQ(refused.error().message, c.refusal);
    // Another document, and another kind, are not held back.
    EXPECT_TRUE(table.room_for(OTHER_PAGE, c.kind));
    EXPECT_TRUE(table.room_for(PAGE, c.kind == ResourceKind::tray ? ResourceKind::menu : ResourceKind::tray));
    // Closing one makes room; the document's end frees all of it.
    ASSERT_TRUE(table.close(ids.back(), PAGE));
    EXPECT_TRUE(table.room_for(PAGE, c.kind));
    table.add(PAGE, c.kind, std::make_shared<Other>());
    table.release_document(PAGE);
    EXPECT_TRUE(table.room_for(PAGE, c.kind));
  }

  ResourceTable table(limits);
  const ResourceId big = table.add(PAGE, ResourceKind::image, std::make_shared<Other>(), 80);
  EXPECT_EQ(
      table.room_for(PAGE, ResourceKind::image, 30).error().message,
      "a page's images may hold at most 100 bytes of pixels; this page's hold 80 and this one needs 30: "
      "close an image first");
  EXPECT_TRUE(table.room_for(PAGE, ResourceKind::image, 20));
  EXPECT_TRUE(table.room_for(PAGE, ResourceKind::image));
  const ResourceId full = table.add(PAGE, ResourceKind::image, std::make_shared<Other>(), 20);
  // Full: not even an image of unknown size is let through to be decoded.
  EXPECT_EQ(
      table.room_for(PAGE, ResourceKind::image).error().message,
      "a page's images may hold at most 100 bytes of pixels; this page's hold 100: close an image first");
  ASSERT_TRUE(table.close(full, PAGE));
  table.add(OTHER_PAGE, ResourceKind::image, std::make_shared<Other>(), 60);
  EXPECT_EQ(
      table.room_for("doc-3", ResourceKind::image, 20).error().message,
      "the pages' images may hold at most 150 bytes of pixels in all; they hold 140 and this one needs 20");
  ASSERT_TRUE(table.close(big, PAGE));
  EXPECT_TRUE(table.room_for("doc-3", ResourceKind::image, 90));
  table.release_document(OTHER_PAGE);
  EXPECT_TRUE(table.room_for(PAGE, ResourceKind::image, 100));
}

}  // namespace
}  // namespace kesta::scripting
