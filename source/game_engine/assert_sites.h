/*
 * Turns the VELDRIN_ASSERT_SITE entries of assert_sites.def into inline constexpr constants, one
 * object each program-wide.
 */
#pragma once

#include "core/assert_site.h"

namespace veldrin::game_engine {

#define VELDRIN_ASSERT_SITE(name, file, line) inline constexpr core::AssertSite name{file, line};
#include "game_engine/assert_sites.def"

}  // namespace veldrin::game_engine
