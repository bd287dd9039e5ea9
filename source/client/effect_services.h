#pragma once

#include <memory>

#include "client/renderer/client_effect_services.h"

namespace veldrin::client {

struct ClientParts;

// The effect lists' services over the client whose `parts` they are, which
// the lists may outlive: nothing once the client is gone. Effects and the
// game time from its stores and clock, items looked up in its "game" store.
// The client keeps no authoring entities of its own yet, so attached items
// from a uri are refused with the track's log line.
ClientEffectServices MakeClientEffectServices(std::weak_ptr<const ClientParts> parts);

}  // namespace veldrin::client
