/*
 * Expands each entry of the .def list into a constexpr AssertSite.
 */
#pragma once

#include "core/assert_site.h"

namespace veldrin::om {

#define VELDRIN_ASSERT_SITE(name, file, line) inline constexpr core::AssertSite name{file, line};
#include "om/assert_sites.def"

}  // namespace veldrin::om
