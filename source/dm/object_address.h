#pragma once

#include <optional>
#include <string_view>

namespace veldrin::dm {

// The parts of "object://<store name>/<object id>"; views into the text.
struct ObjectAddress {
  std::string_view storeName;
  std::string_view digits;
};

// The acceptance of "^object://(.*)/(\d+)$" (ECMAScript, where "." stops at
// line ends) matched whole, by hand: addresses come from pages and
// scripts, and a backtracking regex recurses per character. The name runs
// to the last slash.
std::optional<ObjectAddress> MatchObjectAddress(std::string_view address);

}  // namespace veldrin::dm
