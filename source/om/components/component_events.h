#pragma once

namespace veldrin::om {

class Component;

// Raises `event` with args {entity = the component's entity}, first with the
// entity as sender, then with the engine's module as sender. Nothing happens
// when the store has no Lua state or the entity is gone; listener failures
// are reported by the script host and stop here.
void TriggerComponentEvent(const Component& component, const char* event);

}  // namespace veldrin::om
