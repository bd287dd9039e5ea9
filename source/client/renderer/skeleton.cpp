/*
 * Makes a render entity's bones on first use and keeps them in one map. Node, number and
 * visibility requests all go through GetBone, so each of them can create the bone; SetScale and
 * Clear work on the bones that exist at the time of the call.
 */
#include "client/renderer/skeleton.h"

#include <sstream>

#include "client/renderer/render_entity.h"
#include "core/assert.h"
#include "csg/matrix4.h"
#include "game_engine/render_model.h"

namespace veldrin::client {

Skeleton::~Skeleton() {
  Clear();
  ASSERT(_bones.empty());
}

Skeleton::Bone* Skeleton::GetBone(const std::string& name) {
  auto found = _bones.find(name);
  if (found != _bones.end()) return &found->second;
  // A destroyed render entity has no model to hang bones on.
  const std::shared_ptr<game_engine::RenderModel> model = _entity.GetModel();
  if (!model) return nullptr;
  std::ostringstream nodeName;
  nodeName << "Skeleton " << static_cast<const void*>(model.get()) << " " << name << " bone";
  Bone bone;
  // The map's size before the insert: the first bone gets 0, the next 1, and counting restarts at
  // 0 after Clear.
  bone.number = static_cast<int>(_bones.size());
  bone.node = model->AddJointNode(bone.number, nodeName.str().c_str());
  return &_bones.emplace(name, std::move(bone)).first->second;
}

std::shared_ptr<game_engine::RenderNode> Skeleton::GetBoneNode(const std::string& name) {
  const Bone* bone = GetBone(name);
  return bone ? bone->node : nullptr;
}

int Skeleton::GetBoneNumber(const std::string& name) {
  const Bone* bone = GetBone(name);
  return bone ? bone->number : -1;
}

void Skeleton::SetBoneVisible(const std::string& name, bool visible) {
  Bone* bone = GetBone(name);
  if (!bone) return;
  bone->visibleCount += visible ? 1 : -1;
  bone->node->SetVisible(bone->visibleCount > 0);
}

void Skeleton::SetScale(float scale) {
  if (scale == _scale) return;
  const float old = _scale;
  _scale = scale;
  for (auto& [name, bone] : _bones) {
    csg::Matrix4 transform = bone.node->GetTransform();
    // From scale 1 to 0 a translation of 2 is kept as unscaled 2 and moved to 0; from 0 to 0.5 the
    // division is skipped and the kept 2 gives 1.
    if (old != 0) bone.unscaled = transform.GetTranslation() * (1.0 / old);
    transform.SetTranslation(bone.unscaled * static_cast<double>(scale));
    bone.node->SetTransform(transform);
  }
}

void Skeleton::Clear() { _bones.clear(); }

size_t Skeleton::GetMemoryEstimate() const {
  size_t bytes = sizeof(*this) + _bones.bucket_count() * sizeof(void*);
  for (const auto& [name, bone] : _bones) bytes += sizeof(bone) + 32 + name.capacity();
  return bytes;
}

}  // namespace veldrin::client
