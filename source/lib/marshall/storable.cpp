#include "lib/marshall/storable.h"

#include <stdexcept>
#include <string>

#include "dm/store.h"
#include "lib/marshall/convert.h"

namespace veldrin::marshall {

void RequireStorable(const dm::Store& store, const luabind::object& value, const char* where) {
  if (!store.GetInterpreter()) return;
  // A client update leaves some keys out and a save none, yet it reads a
  // table's "__fields" that a save does not: both must write.
  for (const int flags : {0, Convert::REMOTE}) {
    const auto failure = Convert(store, flags).FindFailure(value);
    if (!failure) continue;
    throw std::invalid_argument("cannot store a " + failure->kind + " in " + where + ": " +
                                failure->error);
  }
}

}  // namespace veldrin::marshall
