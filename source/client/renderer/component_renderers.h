#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace veldrin::dm {
class Object;
}

namespace veldrin::client {

class RenderComponent;
class RenderEntity;

// The renderer a render entity makes for a native component, by the
// component's type id: given the render entity, the component and the
// render entity's creation flags.
using ComponentRendererFactory = std::function<std::shared_ptr<RenderComponent>(
    RenderEntity& entity, const std::shared_ptr<dm::Object>& component, uint32_t flags)>;

// Adds or replaces the factory of a type id; an empty one removes it. The renderers of this folder
// are in the table from the start; others register before render entities
// are made. Client thread only.
void RegisterComponentRenderer(int typeId, ComponentRendererFactory factory);
// Null for a type id without a renderer.
std::shared_ptr<RenderComponent> MakeComponentRenderer(RenderEntity& entity,
                                                       const std::shared_ptr<dm::Object>& component,
                                                       uint32_t flags);

}  // namespace veldrin::client
