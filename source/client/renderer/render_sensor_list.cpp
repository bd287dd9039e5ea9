/*
 * Draws the sensors of one entity as debug boxes, with a node per sensor name in _sensorNodes.
 * Each debug-shapes change either drops the trace and the nodes, or traces the sensor map and
 * pushes its present content through AddSensor, which builds and commits the nodes. The entity and
 * the sensor list are held weakly, so drawing keeps neither alive.
 */
#include "client/renderer/render_sensor_list.h"

#include "client/renderer/debug_region_node.h"
#include "csg/cube.h"
#include "dm/map_trace.h"
#include "game_engine/debug_shapes_node.h"
#include "game_engine/game_engine.h"
#include "game_engine/scene.h"
#include "om/components/sensor.h"
#include "om/components/sensor_list.h"

namespace veldrin::client {

RenderSensorList::RenderSensorList(const std::weak_ptr<om::Entity>& entity,
                                   const std::shared_ptr<om::SensorList>& sensorList,
                                   const RendererServices& services)
    : _engine(services.process.engine), _entity(entity), _sensorList(sensorList) {
  // Subscribed in the body, once the members are set: a held value can call OnShowDebugShapes at
  // once, which reads _entity and _sensorList.
  _showDebugShapesGuard =
      services.onShowDebugShapesChanged([this](int value) { OnShowDebugShapes(value); });
}

RenderSensorList::~RenderSensorList() {
  // The guard goes first so that no later change can refill the nodes being dropped.
  _showDebugShapesGuard.Clear();
  _sensorNodes.clear();
  _sensorsTrace.reset();
}

void RenderSensorList::GetMemoryProfile(dm::MemoryProfile& profile) const {
  size_t bytes = sizeof(*this) + 16 * _sensorNodes.capacity() + 64 * _sensorNodes.size();
  for (const auto& [name, node] : _sensorNodes) bytes += name.capacity();
  profile["RenderSensorList"][this] = bytes;
}

std::shared_ptr<game_engine::DebugShapesNode> RenderSensorList::GetSensorNode(
    const std::string& name) const {
  const auto found = _sensorNodes.find(name);
  return found == _sensorNodes.end() ? nullptr : found->second;
}

void RenderSensorList::OnShowDebugShapes(int value) {
  if (!SelectsEntity(value, _entity)) {
    _sensorsTrace.reset();
    _sensorNodes.clear();
    return;
  }
  const auto sensorList = _sensorList.lock();
  if (!sensorList) return;
  _sensorsTrace = sensorList->GetSensors().TraceChanges("render sensors", 2);
  _sensorsTrace->OnAdded(
      [this](const std::string& name, const std::shared_ptr<om::Sensor>& sensor) {
        AddSensor(name, sensor);
      });
  _sensorsTrace->PushObjectState();
}

void RenderSensorList::AddSensor(const std::string& name,
                                 const std::shared_ptr<om::Sensor>& sensor) {
  if (!sensor) return;
  const auto root = _engine->GetScene("default")->GetRootNode();
  auto node = root->AddDebugShapesNode(name.c_str());
  csg::Cube3 box = csg::ToFloat(sensor->GetCube());
  // Shifts the box half a unit so that voxels centre on whole coordinates: a cube from 0 to 2 is
  // drawn from -0.5 to 1.5.
  box.min = box.min - csg::Point3(0.5, 0.5, 0.5);
  box.max = box.max - csg::Point3(0.5, 0.5, 0.5);
  node->AddBox(box, csg::Color4(255, 192, 0, 255));
  node->Commit();
  _sensorNodes[name] = std::move(node);
}

}  // namespace veldrin::client
