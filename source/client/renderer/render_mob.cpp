/*
 * Turns the replicated transform of a Mob into the transforms of two render nodes. Traces on the
 * Mob's fields drive it: a transform change either draws at once or, when the Mob interpolates,
 * sets _initial and _final for the frame-start callback to blend into _current. Both ways end in
 * UpdateRenderTransform, which reads _current and writes the nodes. Flag changes start and stop
 * the per-tick and per-frame callbacks, and parent or bone changes move the entity under another
 * node. An offscreen renderer sets up none of these callbacks and is placed once, from the
 * constructor.
 */
#include "client/renderer/render_mob.h"

#include <cmath>
#include <iomanip>

#include "client/renderer/component_field.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_services.h"
#include "core/assert.h"
#include "core/log.h"
#include "core/timeline_counter_guard.h"
#include "csg/color.h"
#include "csg/matrix4.h"
#include "dm/boxed.h"
#include "dm/boxed_trace.h"
#include "game_engine/debug_shapes_node.h"
#include "game_engine/game_engine.h"
#include "game_engine/render_model.h"
#include "game_engine/render_node.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "om/local_to_world.h"

namespace veldrin::client {
namespace {

constexpr int kSyncCategory = 0;
constexpr int kRenderCategory = 2;

bool IsUsablePosition(const csg::Point3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

}  // namespace

RenderMob::RenderMob(RenderEntity& entity, const std::shared_ptr<om::Mob>& mob, uint32_t flags)
    : _entity(entity), _mob(mob) {
  ASSERT(mob);
  _entityId = entity.GetObjectId();
  // Offscreen, _current keeps its default value and no trace is set, so the Mob's own position and
  // facing are not used.
  if (!(flags & RenderEntity::kOffscreen)) {
    _current = Usable(mob->GetTransform());
    _final = _current;
    _debugShapesGuard = entity.GetServices().OnShowDebugShapesChanged(
        [this](int id) { OnShowDebugShapesChanged(id); });
    // With a parent override the entity's place in the scene is decided elsewhere, so parent and
    // bone are not traced.
    if (!entity.GetParentOverride()) {
      using ParentBox = dm::Boxed<std::weak_ptr<om::Entity>, 5>;
      _parentTrace = ComponentField<ParentBox>(*mob, "parent")
                         .TraceChanges("RenderMob parent", kSyncCategory)
                         ->OnChanged([this](const std::weak_ptr<om::Entity>&) { UpdateParent(); })
                         ->PushObjectState();
      _boneTrace = ComponentField<dm::Boxed<std::string, 5>>(*mob, "bone")
                       .TraceChanges("RenderMob bone", kSyncCategory)
                       ->OnChanged([this](const std::string&) { UpdateParent(); })
                       ->PushObjectState();
    }
    _flagsTrace = ComponentField<dm::Boxed<int, 5>>(*mob, "flags")
                      .TraceChanges("RenderMob flags", kRenderCategory)
                      ->OnChanged([this](const int&) { UpdateInterpolation(); })
                      ->PushObjectState();
    _transformTrace = mob->TraceTransform("RenderMob transform", kRenderCategory)
                          ->OnChanged([this](const csg::Transform&) { OnTransformChanged(); })
                          ->PushObjectState();
  }
  UpdateRenderTransform(mob.get());
}

RenderMob::~RenderMob() = default;

void RenderMob::GetMemoryProfile(dm::MemoryProfile& profile) const {
  profile["RenderMob"][this] = sizeof(*this);
}

// The comparison is exact, as a mismatch costs just one recomputation: q and -q describe the same
// turn but count as different.
bool RenderMob::OffsetInputs::operator==(const OffsetInputs& o) const {
  return orientation.w == o.orientation.w && orientation.x == o.orientation.x &&
         orientation.y == o.orientation.y && orientation.z == o.orientation.z &&
         origin == o.origin && align == o.align;
}

bool RenderMob::Interpolates(const om::Mob& mob) {
  return mob.GetFlags() & (om::Mob::INTERPOLATE_MOVEMENT | om::Mob::IN_FREE_MOTION);
}

bool RenderMob::ShouldInterpolate() const {
  const std::shared_ptr<om::Mob> mob = _mob.lock();
  return mob && Interpolates(*mob);
}

// Matches the two callbacks to the Mob's flags. They are registered together, so a non-empty guard
// means both are running, and a flag change that leaves interpolation on adds no second pair.
void RenderMob::UpdateInterpolation() {
  if (!ShouldInterpolate()) {
    _interpolationGuard.Clear();
    return;
  }
  if (!_interpolationGuard.Empty()) return;
  RenderServices& services = _entity.GetServices();
  _interpolationGuard += services.OnServerTick([this](int) { OnServerTick(); });
  _interpolationGuard +=
      services.OnRenderFrameStart([this](const FrameStartInfo& info) { OnRenderFrameStart(info); });
}

void RenderMob::OnServerTick() {
  // Starts the new tick from where the mob is drawn now. If no new transform arrives, it runs on
  // to the same _final and rests there, as both ends are then equal.
  _initial = _current;
  LOG(renderer.mob, 7) << "mob: initial for object " << _entityId << " to " << _initial
                       << " in server tick";
}

void RenderMob::OnRenderFrameStart(const FrameStartInfo& info) {
  perfmon::TimelineCounterGuard counter("move mob");
  _current = csg::Interpolate(_initial, _final, info.interpolate);
  LOG(renderer.mob, 7) << "mob: current for object " << _entityId << " to " << _current
                       << " (a:" << info.interpolate << " n:" << info.now
                       << " ft:" << info.frame_time << ")";
  // The locked pointer is a temporary that lives to the end of this statement, so the raw pointer
  // holds for the whole call.
  UpdateRenderTransform(_mob.lock().get());
}

// Repairs the two halves separately: a quaternion that cannot be normalized to unit length becomes
// the identity, and a position with a NaN or infinite coordinate gives way to _current.position.
// With position (NaN, 0, 5) and a good orientation, the mob keeps its drawn place and takes the
// new facing.
csg::Transform RenderMob::Usable(const csg::Transform& transform) const {
  csg::Transform usable = transform;
  usable.orientation.normalize();
  const bool orientationOk = usable.orientation.is_unit();
  const bool positionOk = IsUsablePosition(usable.position);
  if (orientationOk && positionOk) return usable;
  LOG(renderer.mob, 1) << "mob: unusable transform for object " << _entityId << ": " << transform
                       << "; drawing it with " << (orientationOk ? "" : "the identity orientation")
                       << (orientationOk || positionOk ? "" : " and ")
                       << (positionOk ? "" : "the last good position");
  if (!orientationOk) usable.orientation = csg::Quaternion();
  if (!positionOk) usable.position = _current.position;
  return usable;
}

void RenderMob::OnTransformChanged() {
  // A moving walker finds its render entity, the two nodes and the Mob's
  // fields cold, one behind the other. Asked for ahead, the misses overlap
  // instead: the node pointers before the lock, which waits out its own
  // miss, then the nodes and the offset's inputs.
  __builtin_prefetch(&_entity.GetGroupNode());
  __builtin_prefetch(&_entity.GetModel());
  const std::shared_ptr<om::Mob> mob = _mob.lock();
  if (!mob) return;
  __builtin_prefetch(_entity.GetGroupNode().get());
  __builtin_prefetch(_entity.GetModel().get());
  __builtin_prefetch(&mob->GetModelOrigin());
  const csg::Transform transform = Usable(mob->GetTransform());
  // Without interpolation no frame callback draws the mob, so the new value has to be drawn from
  // here.
  if (!Interpolates(*mob)) {
    _current = transform;
    LOG(renderer.mob, 7) << "mob: current for object " << _entityId << " to " << _current
                         << " in update transform (stored value, interp off)";
    UpdateRenderTransform(mob.get());
    return;
  }
  const std::shared_ptr<om::Entity> parent = mob->GetParent().lock();
  // Taken with a parent change too, as one snap serves both.
  const bool skip = TakeSkipRequest(*mob);
  // Positions are relative to the parent's node, so a blend between values under two parents would
  // sweep through places that mean nothing. All three transforms snap to the new value instead. An
  // expired _lastParent locks to null and equals having no parent.
  if (parent != _lastParent.lock() || skip) {
    LOG(renderer.mob, 7) << "mob: turning off interpolation for " << _entityId
                         << " for one frame, since parent changed";
    _current = _final = _initial = transform;
    _lastParent = parent;
  } else {
    // The old target becomes the new start: with _final at x=2 and a new x=3, the coming frames
    // run from 2 to 3. The nodes are left for OnRenderFrameStart to write.
    _initial = _final;
    _final = transform;
  }
  LOG(renderer.mob, 7) << "mob: initial for object " << _entityId << " to " << _initial
                       << " in update transform";
  LOG(renderer.mob, 7) << "mob: final   for object " << _entityId << " to " << _final
                       << " in update transform (stored value)";
}

bool RenderMob::TakeSkipRequest(const om::Mob& mob) {
  if (!mob.GetSkipInterpolation()) return false;
  // Every change of the flags, the server's or a script's, stamps them anew.
  const int32_t stamp = ComponentField<const dm::Boxed<int, 5>>(mob, "flags").GetLastModified();
  // The flag stays set on the Mob, so without the stamp each later transform would snap too. An
  // empty optional equals no stamp, so the first request is taken.
  if (_skipTakenAt == stamp) return false;
  _skipTakenAt = stamp;
  return true;
}

void RenderMob::UpdateRenderTransform(const om::Mob* mob) {
  // Not copied: the nodes live as long as the render entity.
  game_engine::RenderNode* const group = _entity.GetGroupNode().get();
  game_engine::RenderNode* const node = _entity.GetModel().get();
  if (!group || !node) return;
  _current.orientation.normalize();
  // The group node takes the position alone and the facing goes to the offset node, so entities
  // parented to the group move with this one but do not turn with it.
  group->SetTransform(csg::Matrix4::MakeTranslation(_current.position));
  if (!mob) {
    node->SetTransform(csg::Matrix4());
    // Forgets the cached inputs, as the node no longer holds the matrix made from them.
    _offsetInputs.reset();
    LOG(renderer.mob, 9) << "transform for " << _entityId << " is " << _current;
    return;
  }
  const csg::Quaternion& q = _current.orientation;
  const csg::Point3 origin = mob->GetModelOrigin();
  const int align = mob->GetAlignToGridFlags();
  const OffsetInputs inputs{q, origin, align};
  if (!_offsetInputs || !(*_offsetInputs == inputs)) {
    _offsetInputs = inputs;
    csg::Point3 offset(0, 0, 0);
    for (int axis = 0; axis < 3; ++axis) {
      // Bits 0, 1 and 2 of align stand for x, y and z: 5 aligns x and z and leaves y at 0.
      if (align & (1 << axis)) offset[axis] = om::GetAlignmentOffset(origin[axis]);
    }
    offset = q.rotate(offset);
    // Toward the negative side on every axis, whatever the facing.
    for (int axis = 0; axis < 3; ++axis) {
      // An offset of 0.5 on x, turned half round about y, is -0.5 and stays; unturned it is
      // flipped to -0.5, so both facings shift the same way.
      if (offset[axis] > 0) offset[axis] = -offset[axis];
    }
    _offset = offset;
    // Applied from right to left: the model origin goes to zero, the model turns about it, then
    // the turned offset shifts it.
    _offsetMatrix = csg::Matrix4::MakeTranslation(offset) * csg::Matrix4(q) *
                    csg::Matrix4::MakeTranslation(origin * -1.0);
  }
  // Set on every call: a script's transform on the node lasts until the
  // next move.
  node->SetTransform(_offsetMatrix);
  LOG(renderer.mob, 9) << "render offset for " << _entityId << " is " << std::fixed
                       << std::setprecision(2) << "(" << _offset.x << ", " << _offset.y << ", "
                       << _offset.z << ")"
                       << " computed:" << _offsetMatrix;
  LOG(renderer.mob, 9) << "transform for " << _entityId << " is " << _current;
}

void RenderMob::UpdateParent() {
  if (_entity.GetParentOverride()) {
    _parentTrace.reset();
    _boneTrace.reset();
    return;
  }
  const std::shared_ptr<om::Mob> mob = _mob.lock();
  const std::shared_ptr<game_engine::RenderNode> node = _entity.GetNode();
  if (!mob || !node) return;
  // The unparented root serves twice: as the target when the Mob has no parent, and as the first
  // place of a parent's render entity made below.
  std::shared_ptr<game_engine::RenderNode> target =
      _entity.GetServices().GetProcess().engine->GetUnparentedRoot(node);
  const std::shared_ptr<om::Entity> entity = _entity.GetEntity();
  if (const std::shared_ptr<om::Entity> parent = mob->GetParent().lock()) {
    RenderServices& services = _entity.GetServices();
    std::shared_ptr<RenderEntity> renderParent = services.GetRenderEntity(parent);
    // The child may be handled before its parent has a render entity, so that one is made on
    // demand.
    if (!renderParent) renderParent = services.CreateRenderEntity(target, parent, 0);
    const std::string& bone = mob->GetBone();
    if (!bone.empty()) {
      target = renderParent->GetSkeleton().GetBoneNode(bone);
      LOG(renderer.mob, 5) << "attaching " << entity << " to \"" << bone << "\" bone on " << parent;
    } else {
      target = renderParent->GetGroupNode();
      LOG(renderer.mob, 5) << "attaching " << entity << " to " << parent;
    }
  } else {
    LOG(renderer.mob, 5) << "attaching " << entity << " to unparented render node";
  }
  _entity.SetParent(target);
}

void RenderMob::OnShowDebugShapesChanged(int entityId) {
  // 42 selects object 42, any negative value selects every entity, and 0 selects none and hides
  // the axes.
  const bool show = (entityId > 0 && static_cast<uint32_t>(entityId) == _entityId) || entityId < 0;
  if (!show) {
    _debugAxes.reset();
    return;
  }
  const std::shared_ptr<game_engine::RenderNode> group = _entity.GetGroupNode();
  if (!group) return;
  _debugAxes = group->AddDebugShapesNode("mob debug axes");
  const csg::Point3 origin(0, 0, 0);
  _debugAxes->AddLine(origin, csg::Point3(2, 0, 0), csg::Color4(255, 0, 0, 255));
  _debugAxes->AddLine(origin, csg::Point3(0, 2, 0), csg::Color4(0, 255, 0, 255));
  _debugAxes->AddLine(origin, csg::Point3(0, 0, 2), csg::Color4(0, 0, 255, 255));
  _debugAxes->Commit();
}

}  // namespace veldrin::client
