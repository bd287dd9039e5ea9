#pragma once

// The region boxes that exist on their own (named in value_type_names.h),
// complete.
#include "csg/region.h"
#include "dm/boxed.h"
#include "dm/types/value_type_names.h"
