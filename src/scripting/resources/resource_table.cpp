#include "scripting/resources/resource_table.h"

#include <cassert>
#include <vector>

namespace kesta::scripting {

std::string_view resource_kind_name(ResourceKind kind) {
  switch (kind) {
    case ResourceKind::menu:
      return "menu";
    case ResourceKind::menu_item:
      return "menu item";
    case ResourceKind::image:
      return "image";
    case ResourceKind::tray:
      return "tray";
  }
  return "resource";
}

ResourceTable::~ResourceTable() {
  // Destructors of the objects may look into the table (a menu's may close
  // its items), so the entries leave the map before any object goes.
  auto entries = std::move(m_entries);
  m_entries.clear();
  while (!entries.empty()) entries.erase(std::prev(entries.end()));
}

ResourceId ResourceTable::add_erased(std::string document, ResourceKind kind, std::type_index type,
                                     std::shared_ptr<void> object) {
  assert(!document.empty() && "a resource needs a document to own it");
  assert(object && "a resource needs an object");
  const ResourceId id = ++m_last_id;
  m_entries.emplace(id, Entry{std::move(document), kind, type, std::move(object)});
  return id;
}

const ResourceTable::Entry* ResourceTable::owned_entry(ResourceId id, std::string_view document) const {
  auto found = m_entries.find(id);
  if (found == m_entries.end() || found->second.document != document) return nullptr;
  return &found->second;
}

std::optional<ResourceKind> ResourceTable::kind_of(ResourceId id, std::string_view document) const {
  const Entry* entry = owned_entry(id, document);
  if (!entry) return std::nullopt;
  return entry->kind;
}

bool ResourceTable::close(ResourceId id, std::string_view document) {
  auto found = m_entries.find(id);
  if (found == m_entries.end() || found->second.document != document) return false;
  // The object outlives its entry by a moment, so that its destructor finds
  // the table consistent.
  std::shared_ptr<void> object = std::move(found->second.object);
  m_entries.erase(found);
  object.reset();
  return true;
}

size_t ResourceTable::release_document(std::string_view document) {
  std::vector<std::shared_ptr<void>> released;
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    if (it->second.document == document) {
      released.push_back(std::move(it->second.object));
      it = m_entries.erase(it);
    } else {
      ++it;
    }
  }
  const size_t count = released.size();
  while (!released.empty()) released.pop_back();
  return count;
}

}  // namespace kesta::scripting
