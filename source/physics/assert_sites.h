/*
 * Defines an inline constexpr core::AssertSite for each VELDRIN_ASSERT_SITE entry in the included
 * list.
 */
#pragma once

#include "core/assert_site.h"

namespace veldrin::phys {

#define VELDRIN_ASSERT_SITE(name, file, line) inline constexpr core::AssertSite name{file, line};
#include "physics/assert_sites.def"

}  // namespace veldrin::phys
