/*
 * Defines an inline constexpr AssertSite for each VELDRIN_ASSERT_SITE row of the included list.
 */
#pragma once

#include "core/assert_site.h"

namespace veldrin::dm {

#define VELDRIN_ASSERT_SITE(name, file, line) inline constexpr core::AssertSite name{file, line};
#include "dm/assert_sites.def"

}  // namespace veldrin::dm
