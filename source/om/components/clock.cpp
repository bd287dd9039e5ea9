/*
 * Prints a clock's time, so 1500 gives "[Clock 1500]".
 */
#include "om/components/clock.h"

namespace veldrin::om {

std::ostream& operator<<(std::ostream& out, const Clock& clock) {
  return out << "[Clock " << clock.GetTime() << "]";
}

}  // namespace veldrin::om
