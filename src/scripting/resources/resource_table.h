#pragma once

// The objects that pages make through the script interface (menus, menu
// items, images, trays), each held as a resource of the document that made
// it.
//
// A page names a resource by the identifier it got when the resource was
// made. Only the document that made a resource can reach it: an identifier
// from another document, or one that was closed, finds nothing, so a page can
// neither use nor close what is not its own. When a document goes away the
// shell releases everything it made in one call.
//
// The table holds one reference to each object; releasing a resource drops
// that reference, and the object's destructor does the clean-up (a tray's
// removes the tray from the desktop). An object that something else still
// holds lives on until that holder lets go.
//
// Main thread only: the table is read and changed by script handlers and by
// the document's end, which all run there, so it takes no lock.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "base/result.h"

namespace kesta::scripting {

enum class ResourceKind { menu, menu_item, image, tray };

// The word a page sees for a kind, in answers and errors ("image").
std::string_view resource_kind_name(ResourceKind kind);

using ResourceId = uint64_t;

// How much one document, and all pages together, may make the shell hold.
// Chosen so that no page, nor all of them, can take the shell near 1 GiB:
// two images of the largest size (64 MiB of RGBA each) per document, four
// in all, and counts far above what a menu bar or a tray needs.
struct ResourceLimits {
  size_t menus_per_document = 256;
  size_t menu_items_per_document = 2048;
  size_t trays_per_document = 8;
  size_t image_bytes_per_document = 128 * 1024 * 1024;
  size_t image_bytes_per_app = 256 * 1024 * 1024;
};

class ResourceTable {
 public:
  explicit ResourceTable(ResourceLimits limits = {}) : m_limits(limits) {}
  ResourceTable(const ResourceTable&) = delete;
  ResourceTable& operator=(const ResourceTable&) = delete;
  ~ResourceTable();

  // Holds `object` as a resource of `document` and gives its identifier:
  // positive, and never handed out again while the shell runs, so a page
  // that keeps a stale identifier cannot reach a newer object by it.
  // `document` must not be empty: a request from a document without a name
  // has no owner to give a resource to, and its handler refuses it first.
  // `bytes` is what the object holds that counts against the limits (an
  // image's pixels); add() itself does not check them: see room_for().
  template <class T>
  ResourceId add(std::string document, ResourceKind kind, std::shared_ptr<T> object, size_t bytes = 0) {
    return add_erased(std::move(document), kind, std::type_index(typeid(T)), std::move(object), bytes);
  }

  // Whether `document` may make one more resource of `kind` holding
  // `bytes` (for an image of unknown size: 0, any more at all); the error
  // says which limit it would pass.
  Result<void> room_for(std::string_view document, ResourceKind kind, size_t bytes = 0) const;

  const ResourceLimits& limits() const { return m_limits; }

  // The object for `id` when `document` owns it and it was added as a T;
  // nullptr when it is another document's, closed, unknown or of another
  // type.
  template <class T>
  std::shared_ptr<T> find(ResourceId id, std::string_view document) const {
    const Entry* entry = owned_entry(id, document);
    if (!entry || entry->type != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<T>(entry->object);
  }

  // The kind of `id` when `document` owns it, so a handler can tell a page
  // that it passed a menu where an image belongs.
  std::optional<ResourceKind> kind_of(ResourceId id, std::string_view document) const;

  // Releases one resource of `document`. False, and nothing changes, when
  // `id` is not one of its open resources.
  bool close(ResourceId id, std::string_view document);

  // Releases all resources of `document`, newest first so that an object
  // made from an older one goes before it, and says how many there were.
  size_t release_document(std::string_view document);

  size_t size() const { return m_entries.size(); }

 private:
  struct Entry {
    std::string document;
    ResourceKind kind;
    std::type_index type;
    std::shared_ptr<void> object;
    size_t bytes = 0;
  };
  // What one document holds, kept with every change of the entries.
  struct Usage {
    std::map<ResourceKind, size_t> count;
    size_t bytes = 0;
  };

  ResourceId add_erased(std::string document, ResourceKind kind, std::type_index type,
                        std::shared_ptr<void> object, size_t bytes);
  void forget(const Entry& entry);
  const Entry* owned_entry(ResourceId id, std::string_view document) const;

  // Ordered by identifier, which is the order of making.
  std::map<ResourceId, Entry> m_entries;
  ResourceId m_last_id = 0;
  ResourceLimits m_limits;
  std::map<std::string, Usage, std::less<>> m_usage;
  size_t m_bytes = 0;
};

}  // namespace kesta::scripting
