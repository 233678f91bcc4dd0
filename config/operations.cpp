/*
 * Stops the build when the operation lists in the header break their rules, and leaves nothing to
 * run later. The static_assert evaluates lists_are_sound, which checks each list's shape, then
 * counts every name across the lists, then looks up the names kept outside them. The helpers must
 * stay constexpr for that.
 */
#include "config/operations.h"

#include <algorithm>

namespace kesta::config {

namespace {

// Compile-time checks of the operation lists: every name is
// "facility:operation" in lower_snake_case with its list's facility, no name
// appears twice, and the backend pages' operations are a part of local
// content's.

constexpr bool is_snake_case(std::string_view word) {
  if (word.empty() || word.front() == '_' || word.back() == '_') return false;
  return std::all_of(word.begin(), word.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

constexpr std::string_view facility_of(std::string_view operation) {
  return operation.substr(0, operation.find(':'));
}

constexpr bool is_well_formed(std::span<const std::string_view> list) {
  if (list.empty()) return false;
  const std::string_view facility = facility_of(list.front());
  for (std::string_view operation : list) {
    // The split is at the first colon, so "menu:a:b" leaves "a:b", which fails the character
    // check. A name without a colon is refused here, although facility_of would return it whole.
    const size_t colon = operation.find(':');
    if (colon == std::string_view::npos || operation.substr(0, colon) != facility) return false;
    if (!is_snake_case(facility) || !is_snake_case(operation.substr(colon + 1))) return false;
  }
  return true;
}

constexpr bool is_local_operation(std::string_view operation) {
  for (auto list : LOCAL_OPERATION_LISTS) {
    if (std::find(list.begin(), list.end(), operation) != list.end()) return true;
  }
  return false;
}

constexpr bool lists_are_sound() {
  size_t count = 0;
  for (auto list : LOCAL_OPERATION_LISTS) {
    if (!is_well_formed(list)) return false;
    for (std::string_view operation : list) {
      ++count;
      size_t seen = 0;
      // The count includes the name itself, so 1 means unique; a repeat in the same list or
      // another gives 2.
      for (auto other : LOCAL_OPERATION_LISTS) seen += std::count(other.begin(), other.end(), operation);
      if (seen != 1) return false;
    }
  }
  if (count == 0) return false;
  for (std::string_view operation : BACKEND_PAGE_OPERATIONS) {
    if (!is_local_operation(operation)) return false;
  }
  // The permission table attaches the program scope while walking these lists, so a name absent
  // from them would get no grant.
  return is_local_operation(RUN_PROGRAM_OPERATION);
}

static_assert(lists_are_sound(), "operation lists must be well formed, unique and cover the backend's");

}  // namespace

}  // namespace kesta::config
