#pragma once

#include "client/renderer/client_effect_services.h"

namespace veldrin::client {

// The effect lists' services over the client that exists when they are
// called (Client::GetInstance), so they never outlive it: effects and the
// game time from its stores and clock, items looked up in its "game" store.
// The client keeps no authoring entities of its own yet, so attached items
// from a uri are refused with the track's log line.
ClientEffectServices MakeClientEffectServices();

}  // namespace veldrin::client
