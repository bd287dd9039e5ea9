/*
 * Splits an object address into store name and digits by plain scanning, returning views that live
 * only as long as the caller's text.
 */
#include "dm/object_address.h"

#include <algorithm>

namespace veldrin::dm {

constexpr std::string_view kAddressPrefix = "object://";

std::optional<ObjectAddress> MatchObjectAddress(std::string_view address) {
  if (address.substr(0, kAddressPrefix.size()) != kAddressPrefix) return std::nullopt;
  const std::string_view rest = address.substr(kAddressPrefix.size());
  const size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view name = rest.substr(0, slash);
  const std::string_view number = rest.substr(slash + 1);
  // Needed because all_of is true for an empty range.
  if (number.empty()) return std::nullopt;
  // Length is unchecked, so the digits may overflow an integer type.
  if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  if (name.find_first_of("\n\r") != std::string_view::npos) return std::nullopt;
  return ObjectAddress{name, number};
}

}  // namespace veldrin::dm
