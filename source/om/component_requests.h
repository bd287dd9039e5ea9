#pragma once

#include "core/static_string.h"

namespace veldrin::om {

class Entity;

// Process-wide counts of the lookups of components by name, made off the
// server thread, reported on "om.entity" at most once a second. Off unless
// "count_get_component_requests" was true at the first lookup.
bool CountsComponentRequests();
void CountComponentRequest(const Entity& entity, core::StaticString name);

}  // namespace veldrin::om
