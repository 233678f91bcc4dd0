/*
 * Keeps the objects that documents made, together with running totals of how many and how many
 * bytes each document holds. Adding raises the totals; closing one resource or releasing a whole
 * document lowers them again, and room_for() only reads them, so a handler asks it before it adds.
 * Lookups compare the document's name with the owner's and treat a mismatch like an unknown
 * identifier. Removal takes entries out of the map before their objects are dropped, because an
 * object's destructor may call back into the table.
 */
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
  // A moved-from map is valid but not promised to be empty; clearing it makes sure that a
  // destructor looking in finds nothing.
  m_entries.clear();
  while (!entries.empty()) entries.erase(std::prev(entries.end()));
}

ResourceId ResourceTable::add_erased(std::string document, ResourceKind kind, std::type_index type,
                                     std::shared_ptr<void> object, size_t bytes) {
  assert(!document.empty() && "a resource needs a document to own it");
  assert(object && "a resource needs an object");
  // Counts up before use, so the first identifier is 1 and 0 never names a resource.
  const ResourceId id = ++m_last_id;
  // Looked up while `document` still holds the name; it is moved into the entry below.
  Usage& usage = m_usage[document];
  ++usage.count[kind];
  usage.bytes += bytes;
  m_bytes += bytes;
  m_entries.emplace(id, Entry{std::move(document), kind, type, std::move(object), bytes});
  return id;
}

// Takes an entry's share out of the totals but leaves the entry itself to the caller. It reads the
// owner, kind and bytes, so it has to run before the entry is erased; the object may already have
// been moved out.
void ResourceTable::forget(const Entry& entry) {
  auto found = m_usage.find(entry.document);
  if (found == m_usage.end()) return;
  --found->second.count[entry.kind];
  found->second.bytes -= entry.bytes;
  m_bytes -= entry.bytes;
}

Result<void> ResourceTable::room_for(std::string_view document, ResourceKind kind, size_t bytes) const {
  const auto found = m_usage.find(document);
  // Stands in for a document that holds nothing yet, so that a mere question adds no record to
  // m_usage.
  const Usage none;
  const Usage& usage = found == m_usage.end() ? none : found->second;
  const auto counted = usage.count.find(kind);
  const size_t count = counted == usage.count.end() ? 0 : counted->second;
  const auto full = [&](size_t limit, std::string_view plural) -> Result<void> {
    if (count < limit) return {};
    return Error{"a page may hold at most " + std::to_string(limit) + " " + std::string(plural) +
                 "; close one first"};
  };
  // Menus, items and trays are limited by count and return here; images go on to the byte limits
  // below.
  switch (kind) {
    case ResourceKind::menu:
      return full(m_limits.menus_per_document, "menus");
    case ResourceKind::menu_item:
      return full(m_limits.menu_items_per_document, "menu items");
    case ResourceKind::tray:
      return full(m_limits.trays_per_document, "trays");
    case ResourceKind::image:
      break;
  }
  // No bytes: whether any image at all would fit, before one is decoded.
  const auto over = [&](size_t held, size_t limit) {
    // Reaching the limit exactly is allowed. With 128 MiB per document, a page holding 64 MiB may
    // add 64 MiB more; after that even the question with 0 bytes is refused.
    return bytes == 0 ? held >= limit : held + bytes > limit;
  };
  const std::string needs = bytes == 0 ? "" : " and this one needs " + std::to_string(bytes);
  // The page's own limit comes first, since its error names something the page can mend by closing
  // an image.
  if (over(usage.bytes, m_limits.image_bytes_per_document)) {
    return Error{"a page's images may hold at most " + std::to_string(m_limits.image_bytes_per_document) +
                 " bytes of pixels; this page's hold " + std::to_string(usage.bytes) + needs +
                 ": close an image first"};
  }
  if (over(m_bytes, m_limits.image_bytes_per_app)) {
    return Error{"the pages' images may hold at most " + std::to_string(m_limits.image_bytes_per_app) +
                 " bytes of pixels in all; they hold " + std::to_string(m_bytes) + needs};
  }
  return {};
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
  // Needs the entry, so it comes before the erase.
  forget(found->second);
  m_entries.erase(found);
  object.reset();
  return true;
}

size_t ResourceTable::release_document(std::string_view document) {
  std::vector<std::shared_ptr<void>> released;
  // Walks in ascending identifiers, so `released` ends up oldest first and emptying it from the
  // back drops the newest first.
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    if (it->second.document == document) {
      released.push_back(std::move(it->second.object));
      forget(it->second);
      it = m_entries.erase(it);
    } else {
      ++it;
    }
  }
  const size_t count = released.size();
  // Drops the whole record, as close() leaves one behind with its counts at zero.
  if (auto usage = m_usage.find(document); usage != m_usage.end()) m_usage.erase(usage);
  while (!released.empty()) released.pop_back();
  return count;
}

}  // namespace kesta::scripting
