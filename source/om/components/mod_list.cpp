#include "om/components/mod_list.h"

namespace veldrin::om {

std::ostream& operator<<(std::ostream& out, const ModList&) { return out << "[ModList]"; }

}  // namespace veldrin::om
