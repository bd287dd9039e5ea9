#pragma once

namespace veldrin::lua::om {

// The native steps the call-outs' test actions take on an entity where a
// Lua state has no script function for them (a test's world without the
// simulation): destroying it, removing one of its components. Added once,
// and only while the call-outs are watched.
void AddCallOutHelpers();

}  // namespace veldrin::lua::om
