/*
 * Turns each row of the included table into a compile-time AssertSite constant.
 */
#pragma once

#include "core/assert_site.h"

namespace veldrin::core {

#define VELDRIN_ASSERT_SITE(name, file, line) inline constexpr AssertSite name{file, line};
#include "core/assert_sites.def"

}  // namespace veldrin::core
