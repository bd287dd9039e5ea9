/*
 * Expands the .def list into one AssertSite constant per entry.
 */
#pragma once

#include "core/assert_site.h"

namespace veldrin::csg {

#define VELDRIN_ASSERT_SITE(name, file, line) inline constexpr core::AssertSite name{file, line};
#include "csg/assert_sites.def"

}  // namespace veldrin::csg
