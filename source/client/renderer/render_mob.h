#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "client/renderer/render_component.h"
#include "core/guard.h"
#include "csg/matrix4.h"
#include "csg/transform.h"

namespace veldrin::dm {
class Trace;
}
namespace veldrin::game_engine {
class DebugShapesNode;
}
namespace veldrin::om {
class Entity;
class Mob;
}  // namespace veldrin::om

namespace veldrin::client {

class RenderEntity;
struct FrameStartInfo;

// Places a render entity from its Mob: position on the group node;
// rotation, grid alignment and model origin on the offset node; smooth
// movement between server ticks when the Mob asks for it; the parent node
// (the parent's group node or one of its bones); debug axes on request.
class RenderMob : public RenderComponent {
 public:
  RenderMob(RenderEntity& entity, const std::shared_ptr<om::Mob>& mob, uint32_t flags);
  ~RenderMob() override;

  void GetMemoryProfile(dm::MemoryProfile& profile) const override;

 private:
  bool ShouldInterpolate() const;
  static bool Interpolates(const om::Mob& mob);
  void UpdateInterpolation();
  void OnServerTick();
  void OnRenderFrameStart(const FrameStartInfo& info);
  void OnTransformChanged();
  // True once for each setting of the mob's skip flag; the flag itself
  // stays as the server left it.
  bool TakeSkipRequest(const om::Mob& mob);
  // `mob` is the locked Mob, empty once it has gone: each caller locks it
  // once.
  void UpdateRenderTransform(const om::Mob* mob);
  void UpdateParent();
  void OnShowDebugShapesChanged(int entityId);
  // Replicated values that cannot be drawn give way to the last good ones.
  csg::Transform Usable(const csg::Transform& transform) const;

  // What the offset node's transform was last made from: a mob that only
  // moves leaves it alone.
  struct OffsetInputs {
    csg::Quaternion orientation;
    csg::Point3 origin;
    int align = 0;
    bool operator==(const OffsetInputs& o) const;
  };

  // What every transform change reads comes first, on as few cache lines
  // as it fits: a walker's change meets these cold.
  RenderEntity& _entity;
  std::weak_ptr<om::Mob> _mob;
  csg::Transform _current;
  std::optional<OffsetInputs> _offsetInputs;
  uint32_t _entityId = 0;
  std::weak_ptr<om::Entity> _lastParent;
  csg::Transform _initial;
  csg::Transform _final;
  // What the inputs made, for the line every update writes.
  csg::Point3 _offset;
  csg::Matrix4 _offsetMatrix;
  core::Guard _debugShapesGuard;
  core::Guard _interpolationGuard;
  std::shared_ptr<game_engine::DebugShapesNode> _debugAxes;
  std::shared_ptr<dm::Trace> _parentTrace;
  std::shared_ptr<dm::Trace> _flagsTrace;
  std::shared_ptr<dm::Trace> _boneTrace;
  std::shared_ptr<dm::Trace> _transformTrace;
  // The stamp of the flags whose skip request was taken.
  std::optional<int32_t> _skipTakenAt;
};

}  // namespace veldrin::client
