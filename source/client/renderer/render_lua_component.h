#pragma once

#include <memory>

#include "client/renderer/render_component.h"
#include "core/static_string.h"
#include "lib/lua/luabind.h"

namespace veldrin::om {
class DataStore;
}

namespace veldrin::client {

class RenderEntity;

// The renderer of one Lua component: the object made by the script that
// the component's mod lists under "component_renderers", told to
// "initialize" with the render entity and the component's data, and to
// "destroy" when it ends. Without a script it does nothing.
class RenderLuaComponent : public RenderComponent {
 public:
  RenderLuaComponent(RenderEntity& entity, core::StaticString name,
                     const std::shared_ptr<om::DataStore>& dataStore);
  ~RenderLuaComponent() override;

  void GetMemoryProfile(dm::MemoryProfile& profile) const override;

 private:
  RenderEntity& _entity;
  luabind::object _component;
};

}  // namespace veldrin::client
