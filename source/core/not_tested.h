#pragma once

#include "core/log.h"

// Marks a path nobody has exercised yet: logs "not tested " + file + " " +
// line on "core.system" at level 0 and goes on.
#define NOT_TESTED() (LOG(core.system, 0) << "not tested " << __FILE__ << " " << __LINE__)
