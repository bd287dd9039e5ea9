#pragma once

#include <cstring>
#include <tuple>
#include <type_traits>

#include "core/assert.h"

namespace veldrin::client {

// The field `name` of a record class's field table, of type M: renderers
// trace fields that the class has no trace operation for. A name that
// the table lacks, or holds with another type, fails the check.
template <typename M, typename C>
M& ComponentField(C& record, const char* name) {
  M* found = nullptr;
  std::apply(
      [&](const auto&... row) {
        (
            [&](const auto& entry) {
              using Member = std::remove_reference_t<decltype(record.*(entry.member))>;
              if constexpr (std::is_same_v<Member, M>) {
                if (std::strcmp(entry.name, name) == 0) found = &(record.*(entry.member));
              }
            }(row),
            ...);
      },
      C::Fields());
  ASSERT(found);
  return *found;
}

}  // namespace veldrin::client
