#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "client/renderer/client_only_effects.h"
#include "client/renderer/skeleton.h"
#include "core/guard.h"
#include "core/static_string.h"
#include "csg/point.h"
#include "dm/memory_profile.h"
#include "lib/lua/luabind.h"

namespace veldrin::dm {
class Object;
class Trace;
}  // namespace veldrin::dm
namespace veldrin::game_engine {
class RenderNode;
class RenderModel;
}  // namespace veldrin::game_engine
namespace veldrin::json {
class Node;
}
namespace veldrin::lua {
class ScriptHost;
}
namespace veldrin::om {
class DataStore;
class Entity;
}  // namespace veldrin::om

namespace veldrin::client {

class AnimationController;
class RenderComponent;
class RenderServices;

// The client-side render object of one entity: a group node under its
// parent, an offset model below it, one renderer per native component (by
// type id) and per Lua component, the Lua invariant renderers its JSON
// names, its skeleton and its animation controller. Always held by a
// shared pointer (Create). Client thread only.
class RenderEntity : public std::enable_shared_from_this<RenderEntity> {
 public:
  enum QueryFlags { UNSELECTABLE = 1 };
  // Creation flag of off-screen render entities: the client does not
  // register them and their mobs install no traces.
  static constexpr uint32_t kOffscreen = 2;

  // Counts the hides of one holder; dropping it undoes them.
  class VisibilityHandle {
   public:
    explicit VisibilityHandle(const std::shared_ptr<RenderEntity>& entity) : _entity(entity) {}
    ~VisibilityHandle() { Destroy(); }
    VisibilityHandle(const VisibilityHandle&) = delete;
    VisibilityHandle& operator=(const VisibilityHandle&) = delete;

    bool GetVisible() const { return _visible; }
    void SetVisible(bool visible);
    void Destroy();

   private:
    std::weak_ptr<RenderEntity> _entity;
    bool _visible = true;
  };

  static std::shared_ptr<RenderEntity> Create(
      RenderServices& services, const std::shared_ptr<game_engine::RenderNode>& parent,
      const std::shared_ptr<om::Entity>& entity, uint32_t flags);
  RenderEntity(RenderServices& services, const std::shared_ptr<game_engine::RenderNode>& parent,
               const std::shared_ptr<om::Entity>& entity, uint32_t flags);
  ~RenderEntity();
  RenderEntity(const RenderEntity&) = delete;
  RenderEntity& operator=(const RenderEntity&) = delete;

  // The deferred second step: traces, renderers, invariant renderers.
  // Runs once, and not at all once destroyed.
  void FinishConstruction();
  void Destroy();
  bool IsValid() const { return _initialized && !_destroyed; }
  static int32_t GetTotalObjectCount();

  void AddComponent(core::StaticString name, const std::shared_ptr<dm::Object>& object);
  void AddLuaComponent(core::StaticString name, const std::shared_ptr<om::DataStore>& dataStore);
  void RemoveComponent(core::StaticString name);
  std::shared_ptr<RenderComponent> GetComponentRenderer(core::StaticString name) const;

  RenderServices& GetServices() const { return _services; }
  uint32_t GetFlags() const { return _flags; }
  const std::string& GetName() const { return _name; }
  uint32_t GetObjectId() const { return _objectId; }
  std::shared_ptr<om::Entity> GetEntity() const { return _entity.lock(); }
  const std::weak_ptr<om::Entity>& GetEntityRef() const { return _entity; }
  const std::shared_ptr<game_engine::RenderNode>& GetGroupNode() const { return _groupNode; }
  std::shared_ptr<game_engine::RenderNode> GetParent() const;
  std::shared_ptr<game_engine::RenderNode> GetNode() const;
  const std::shared_ptr<game_engine::RenderModel>& GetModel() const { return _offsetNode; }
  Skeleton& GetSkeleton() { return _skeleton; }
  AnimationController& GetAnimationController();
  // The same for a holder that must not keep it: it expires with Destroy
  // or with the render entity.
  std::weak_ptr<AnimationController> GetWeakAnimationController();
  // The group node's world position; the origin once destroyed.
  csg::Point3 GetPosition() const;
  // An empty parent parks the entity in its scene's hidden group.
  void SetParent(std::shared_ptr<game_engine::RenderNode> parent);
  // Pre-order from the group node, skipping other render entities' subtrees.
  void ForEachNode(
      const std::function<void(const std::shared_ptr<game_engine::RenderNode>&)>& visitor) const;
  // The first node of that name in ForEachNode's order, or empty.
  std::shared_ptr<game_engine::RenderNode> FindNode(const std::string& name) const;
  // The render entity whose group node this is, or empty.
  static std::shared_ptr<RenderEntity> FindByGroupNode(const game_engine::RenderNode* node);

  const std::string& GetMaterialOverride() const { return _materialOverride; }
  void SetMaterialOverride(const std::string& material);
  const std::string& GetModelVariantOverride() const { return _modelVariantOverride; }
  void SetModelVariantOverride(const std::string& variant);
  bool GetParentOverride() const { return _parentOverride; }
  void SetParentOverride(bool value) { _parentOverride = value; }
  bool GetVisibilityOverride() const { return _hiddenCount == 0; }
  std::shared_ptr<VisibilityHandle> GetVisibilityOverrideHandle();
  void AddQueryFlag(int flags) { _queryFlags |= static_cast<uint32_t>(flags); }
  void RemoveQueryFlag(int flags) { _queryFlags &= ~static_cast<uint32_t>(flags); }
  bool HasQueryFlag(int flags) const { return (_queryFlags & static_cast<uint32_t>(flags)) != 0; }
  std::string GetMaterialPath(const std::string& key, const std::string& fallback) const;
  // The render-info renderer's dirty bits; its work waits for the next frame.
  void MarkRenderInfoDirty(int bits);

  int StartClientOnlyEffect(const std::string& effectName, const EffectParams& params);
  bool StopClientOnlyEffect(int effectId);

  void GetMemoryProfile(dm::MemoryProfile& profile) const;

 private:
  using Components = std::unordered_map<core::StaticString, std::shared_ptr<RenderComponent>,
                                        core::StaticString::Hash>;

  void LoadInvariantRenderers();
  void RunInvariantRenderer(lua::ScriptHost& host, const std::string& key, const std::string& path,
                            const json::Node& value);
  void DestroyInvariantRenderers();
  void ChangeHiddenCount(bool hide);
  ClientOnlyEffects* GetEffects() const;

  RenderServices& _services;
  const uint32_t _flags;
  std::string _name;
  std::shared_ptr<game_engine::RenderNode> _groupNode;
  std::shared_ptr<game_engine::RenderModel> _offsetNode;
  std::weak_ptr<om::Entity> _entity;
  uint32_t _objectId = 0;
  Skeleton _skeleton;
  // Shared only to hand out weak references.
  std::shared_ptr<AnimationController> _animationController;
  Components _components;
  std::unordered_map<core::StaticString, luabind::object, core::StaticString::Hash>
      _invariantRenderers;
  bool _initialized = false;
  bool _destroyed = false;
  core::Guard _nodeRegistration;
  std::shared_ptr<dm::Trace> _componentsTrace;
  std::shared_ptr<dm::Trace> _luaComponentsTrace;
  uint32_t _queryFlags = 0;
  std::string _modelVariantOverride;
  std::string _materialOverride;
  uint32_t _hiddenCount = 0;
  bool _parentOverride = false;
};

}  // namespace veldrin::client
