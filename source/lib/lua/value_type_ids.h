#pragma once

namespace veldrin::lua {

// The value type id that the script host's Lua class of core::StaticString
// answers from "__get_userdata_type_id". The ids belong to the type registry
// a layer above, whose table checks that this one agrees.
inline constexpr int kStaticStringTypeId = 6;

}  // namespace veldrin::lua
