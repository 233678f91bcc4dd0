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

}  // namespace
}  // namespace kesta::scripting
