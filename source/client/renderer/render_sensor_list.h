#pragma once

#include <memory>
#include <string>

#include <absl/container/flat_hash_map.h>

#include "client/renderer/render_component.h"
#include "client/renderer/renderer_services.h"
#include "core/guard.h"
#include "dm/map.h"
#include "dm/memory_profile.h"

namespace veldrin::dm {
template <typename M>
class MapTrace;
}  // namespace veldrin::dm

namespace veldrin::game_engine {
class DebugShapesNode;
class GameEngine;
}  // namespace veldrin::game_engine

namespace veldrin::om {
class Entity;
class Sensor;
class SensorList;
}  // namespace veldrin::om

namespace veldrin::client {

// The debug renderer of a SensorList: while "show debug shapes" selects the
// entity, one box per sensor in the scene root's coordinates.
class RenderSensorList : public RenderComponent {
 public:
  using Sensors = dm::Map<std::string, std::shared_ptr<om::Sensor>>;

  RenderSensorList(const std::weak_ptr<om::Entity>& entity,
                   const std::shared_ptr<om::SensorList>& sensorList,
                   const RendererServices& services);
  ~RenderSensorList() override;
  RenderSensorList(const RenderSensorList&) = delete;
  RenderSensorList& operator=(const RenderSensorList&) = delete;

  void GetMemoryProfile(dm::MemoryProfile& profile) const override;
  // Null when the sensor is not drawn.
  std::shared_ptr<game_engine::DebugShapesNode> GetSensorNode(const std::string& name) const;
  size_t GetSensorNodeCount() const { return _sensorNodes.size(); }

 private:
  void OnShowDebugShapes(int value);
  void AddSensor(const std::string& name, const std::shared_ptr<om::Sensor>& sensor);

  // Where the debug nodes go.
  game_engine::GameEngine* _engine;
  std::weak_ptr<om::Entity> _entity;
  std::weak_ptr<om::SensorList> _sensorList;
  std::shared_ptr<dm::MapTrace<Sensors>> _sensorsTrace;
  core::Guard _showDebugShapesGuard;
  absl::flat_hash_map<std::string, std::shared_ptr<game_engine::DebugShapesNode>> _sensorNodes;
};

}  // namespace veldrin::client
