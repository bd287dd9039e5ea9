/*
 * Turns the rows of assert_sites.def into named compile-time file and line constants.
 */
#pragma once

#include "core/assert_site.h"

namespace veldrin::lua::ai {

#define VELDRIN_ASSERT_SITE(name, file, line) inline constexpr core::AssertSite name{file, line};
#include "lib/lua/ai/assert_sites.def"

}  // namespace veldrin::lua::ai
