/*
 * Places an entity in the scene graph and keeps a renderer for each component that has one. The
 * constructor makes the nodes; FinishConstruction must follow once a shared pointer owns the
 * object, and it registers the group node, follows the C++ and Lua component maps and runs the
 * scripts that manifests name. Both kinds of renderer share one map by name, where other methods
 * look up render_info and effect_list. The registry of group nodes lets a node walk stop at other
 * entities. Destroy takes everything down in a fixed order, by call or from the destructor.
 */
#include "client/renderer/render_entity.h"

#include <exception>
#include <limits>
#include <sstream>
#include <utility>
#include <vector>

#include "client/renderer/animation_controller.h"
#include "client/renderer/component_renderers.h"
#include "client/renderer/lua_calls.h"
#include "client/renderer/render_component.h"
#include "client/renderer/render_lua_component.h"
#include "client/renderer/render_render_info.h"
#include "client/renderer/render_services.h"
#include "core/assert.h"
#include "core/log.h"
#include "dm/map_trace.h"
#include "dm/store.h"
#include "game_engine/game_engine.h"
#include "game_engine/render_model.h"
#include "lib/json/node.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/component.h"
#include "om/components/data_store.h"
#include "om/entity.h"
#include "resources/manifest.h"
#include "resources/resource_manager.h"

namespace veldrin::client {
namespace {

constexpr int kRenderTraceCategory = 2;
constexpr const char* kRenderInfoName = "render_info";
constexpr const char* kEffectListName = "effect_list";
// These are single bits, so several can be combined in one SetDirty call.
constexpr int kVisibilityDirty = 16;
constexpr int kMaterialDirty = 8;
constexpr int kModelsDirty = 2;

// Raised in the constructor and lowered in Destroy, so a destroyed entity stops counting even
// while someone still holds a pointer to it.
int32_t liveCount = 0;

using Registry = std::unordered_map<const game_engine::RenderNode*, std::weak_ptr<RenderEntity>>;
// The values are weak, so an entry keeps no entity alive. The key is a raw address: Destroy must
// erase the entry before it lets go of the node, or a new node at the same address could match the
// old entry.
Registry& GetRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

// Each handle adds at most one to the hidden count, because a repeated value returns early. With
// two handles hiding the entity the count is 2, and it reaches 0 only when both have let go.
void RenderEntity::VisibilityHandle::SetVisible(bool visible) {
  if (visible == _visible) return;
  _visible = visible;
  if (const std::shared_ptr<RenderEntity> entity = _entity.lock())
    entity->ChangeHiddenCount(!visible);
}

void RenderEntity::VisibilityHandle::Destroy() {
  if (_visible) return;
  // Marks the handle's own hide as undone, so a second Destroy does not lower the count again.
  _visible = true;
  if (const std::shared_ptr<RenderEntity> entity = _entity.lock()) entity->ChangeHiddenCount(false);
}

std::shared_ptr<RenderEntity> RenderEntity::Create(
    RenderServices& services, const std::shared_ptr<game_engine::RenderNode>& parent,
    const std::shared_ptr<om::Entity>& entity, uint32_t flags) {
  return std::make_shared<RenderEntity>(services, parent, entity, flags);
}

// The entity must not be null, as its id is read in the initializer list. Components get no
// renderers until FinishConstruction.
RenderEntity::RenderEntity(RenderServices& services,
                           const std::shared_ptr<game_engine::RenderNode>& parent,
                           const std::shared_ptr<om::Entity>& entity, uint32_t flags)
    : _services(services),
      _flags(flags),
      _entity(entity),
      _objectId(entity->GetObjectId()),
      _skeleton(*this) {
  ASSERT(parent);
  LOG(renderer.entity, 5) << "creating render entity for object " << _objectId;
  std::ostringstream name;
  name << "(" << *entity << " store:" << entity->GetStore().GetStoreId() << " id:" << _objectId
       << ")";
  _name = name.str();
  ++liveCount;
  _groupNode = parent->AddGroupNode(_name.c_str());
  // Sits below the group node. GetNode hands out this one, while SetParent moves the group and
  // carries it along.
  _offsetNode = _groupNode->AddRenderModel((_name + " offset").c_str());
  _nodeRegistration = _services.RegisterRenderNodeEntity(_groupNode, entity);
}

RenderEntity::~RenderEntity() {
  if (!_destroyed) Destroy();
}

int32_t RenderEntity::GetTotalObjectCount() { return liveCount; }

void RenderEntity::FinishConstruction() {
  // Destroyed before its deferred turn: its nodes are gone.
  if (_initialized || _destroyed) return;
  // weak_from_this is empty until a shared pointer owns the object, so this cannot be done in the
  // constructor. Registering before the traces lets renderers made below find the entity by its
  // node.
  GetRegistry()[_groupNode.get()] = weak_from_this();
  if (const std::shared_ptr<om::Entity> entity = _entity.lock()) {
    _componentsTrace =
        entity->GetComponentsField()
            .TraceChanges("RenderEntity c++ components", kRenderTraceCategory)
            ->OnAdded([this](const core::StaticString& name,
                             const std::shared_ptr<om::Component>& component) {
              AddComponent(name, component);
            })
            ->OnRemoved([this](const core::StaticString& name) { RemoveComponent(name); })
            ->PushObjectState();
    _luaComponentsTrace =
        entity->GetLuaComponentsField()
            .TraceChanges("RenderEntity lua components", kRenderTraceCategory)
            ->OnAdded([this](const core::StaticString& name,
                             const std::shared_ptr<om::DataStore>& dataStore) {
              AddLuaComponent(name, dataStore);
            })
            ->OnRemoved([this](const core::StaticString& name) { RemoveComponent(name); })
            ->PushObjectState();
  }
  const core::StaticString renderInfo(kRenderInfoName);
  // Checked after both traces have pushed their state, so a real render_info component comes
  // first. Without one, a renderer with no component behind it is made, which gives
  // MarkRenderInfoDirty something to mark.
  if (_components.find(renderInfo) == _components.end()) {
    _components[renderInfo] = std::make_shared<RenderRenderInfo>(*this, nullptr);
  }
  LoadInvariantRenderers();
  _initialized = true;
}

void RenderEntity::AddComponent(core::StaticString name, const std::shared_ptr<dm::Object>& value) {
  ASSERT(value);
  if (_destroyed || _entity.expired()) return;
  std::shared_ptr<RenderComponent> renderer = MakeComponentRenderer(*this, value, _flags);
  // Without a new renderer, whatever is stored under the name stays.
  if (!renderer) return;
  // The new renderer exists before the old one is released.
  std::shared_ptr<RenderComponent> old = std::exchange(_components[name], std::move(renderer));
  // Released once the map holds the new renderer, so a look-up by name during its clean-up finds
  // the new one.
  old.reset();
}

void RenderEntity::AddLuaComponent(core::StaticString name,
                                   const std::shared_ptr<om::DataStore>& dataStore) {
  if (_destroyed) return;
  // The old Lua renderer's "destroy" runs before the new one's "initialize".
  _components.erase(name);
  // While the new renderer is being built, GetComponentRenderer returns null for this name.
  _components[name] = std::make_shared<RenderLuaComponent>(*this, name, dataStore);
}

void RenderEntity::RemoveComponent(core::StaticString name) { _components.erase(name); }

std::shared_ptr<RenderComponent> RenderEntity::GetComponentRenderer(core::StaticString name) const {
  const auto found = _components.find(name);
  return found == _components.end() ? nullptr : found->second;
}

std::shared_ptr<game_engine::RenderNode> RenderEntity::GetParent() const {
  return _groupNode ? _groupNode->GetParent() : nullptr;
}

std::shared_ptr<game_engine::RenderNode> RenderEntity::GetNode() const { return _offsetNode; }

AnimationController& RenderEntity::GetAnimationController() {
  // Made on first use, so an entity that never asks for a controller carries none.
  if (!_animationController) _animationController = std::make_shared<AnimationController>(*this);
  return *_animationController;
}

std::weak_ptr<AnimationController> RenderEntity::GetWeakAnimationController() {
  // Creates the controller if needed, so the weak pointer refers to a live one on return.
  GetAnimationController();
  return _animationController;
}

csg::Point3 RenderEntity::GetPosition() const {
  // After Destroy there is no node to ask, and the result is the origin, not the last position.
  if (!_groupNode) return csg::Point3(0, 0, 0);
  float x = 0, y = 0, z = 0;
  _groupNode->GetWorldTransformComponents(&x, &y, &z, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
  return csg::Point3(x, y, z);
}

void RenderEntity::SetParent(std::shared_ptr<game_engine::RenderNode> parent) {
  if (!_groupNode) return;
  // A null parent moves the group under the engine's unparented root.
  if (!parent) parent = _services.GetProcess().engine->GetUnparentedRoot(_groupNode);
  _groupNode->SetParent(parent);
}

std::shared_ptr<RenderEntity> RenderEntity::FindByGroupNode(const game_engine::RenderNode* node) {
  const Registry& registry = GetRegistry();
  const auto found = registry.find(node);
  return found == registry.end() ? nullptr : found->second.lock();
}

// Walks depth first from the group node, parents before children, with an explicit stack in place
// of recursion. The visitor must not be handed nodes of other entities, so a node registered to
// one is skipped with everything below it. After Destroy nothing is visited.
void RenderEntity::ForEachNode(
    const std::function<void(const std::shared_ptr<game_engine::RenderNode>&)>& visitor) const {
  if (!_groupNode) return;
  const Registry& registry = GetRegistry();
  std::vector<std::shared_ptr<game_engine::RenderNode>> stack{_groupNode};
  while (!stack.empty()) {
    std::shared_ptr<game_engine::RenderNode> node = std::move(stack.back());
    stack.pop_back();
    const auto owner = registry.find(node.get());
    // Before FinishConstruction the entity's own group node has no entry and still passes. An
    // entry whose entity has expired locks to null, which is not this, so that subtree is skipped
    // too.
    if (owner != registry.end() && owner->second.lock().get() != this) continue;
    visitor(node);
    std::vector<std::shared_ptr<game_engine::RenderNode>> children;
    // Children are read after the visitor has run, so changes it makes below this node are seen by
    // the walk.
    for (int i = 0;; ++i) {
      std::shared_ptr<game_engine::RenderNode> child = node->GetChild(i);
      if (!child) break;
      children.push_back(std::move(child));
    }
    // Reversed onto the stack, so the walk meets them in index order.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
}

std::shared_ptr<game_engine::RenderNode> RenderEntity::FindNode(const std::string& name) const {
  std::shared_ptr<game_engine::RenderNode> found;
  ForEachNode([&](const std::shared_ptr<game_engine::RenderNode>& node) {
    // The walk has no early exit, so the first match is kept and later nodes of the same name are
    // ignored.
    if (!found && name == node->GetName()) found = node;
  });
  return found;
}

void RenderEntity::SetMaterialOverride(const std::string& material) {
  _materialOverride = material;
  MarkRenderInfoDirty(kMaterialDirty);
}

void RenderEntity::SetModelVariantOverride(const std::string& variant) {
  _modelVariantOverride = variant;
  MarkRenderInfoDirty(kModelsDirty);
}

std::shared_ptr<RenderEntity::VisibilityHandle> RenderEntity::GetVisibilityOverrideHandle() {
  return std::make_shared<VisibilityHandle>(shared_from_this());
}

void RenderEntity::ChangeHiddenCount(bool hide) {
  if (hide) {
    // Stops at the maximum, since wrapping to 0 would make a hidden entity count as visible. The
    // decrement below is guarded against 0 in the same way.
    if (_hiddenCount != std::numeric_limits<uint32_t>::max()) ++_hiddenCount;
  } else if (_hiddenCount != 0) {
    --_hiddenCount;
  }
  // Visibility changes only between 0 and 1. Going from 0 to 1 or from 1 to 0 marks render_info,
  // and 1 to 2 does not; 2 to 1 marks it too, though the entity stays hidden.
  if (_hiddenCount < 2) MarkRenderInfoDirty(kVisibilityDirty);
}

void RenderEntity::MarkRenderInfoDirty(int bits) {
  if (_destroyed) return;
  const auto found = _components.find(core::StaticString(kRenderInfoName));
  if (found == _components.end()) return;
  // A Lua renderer can be stored under the same name, hence the checked cast.
  if (auto* renderInfo = dynamic_cast<RenderRenderInfo*>(found->second.get())) {
    renderInfo->SetDirty(bits);
  }
}

// The fallback is applied only inside the JSON look-up. An expired entity or a look-up that throws
// gives an empty string, with nothing logged here.
std::string RenderEntity::GetMaterialPath(const std::string& key,
                                          const std::string& fallback) const {
  std::string result;
  const std::shared_ptr<om::Entity> entity = _entity.lock();
  if (!entity) return result;
  try {
    _services.GetProcess().resources->LookupJson(entity->GetUri(), [&](const json::Node& node) {
      result = node.Get<std::string>("entity_data.brindlemoor:render_materials." + key, fallback);
    });
  } catch (const std::exception&) {
  }
  return result;
}

// The pointer is borrowed from the map and is good only while the renderer stays there, so the
// callers fetch it anew on each call. A renderer without client-only effects under this name also
// gives null.
ClientOnlyEffects* RenderEntity::GetEffects() const {
  const auto found = _components.find(core::StaticString(kEffectListName));
  return found == _components.end() ? nullptr
                                    : dynamic_cast<ClientOnlyEffects*>(found->second.get());
}

int RenderEntity::StartClientOnlyEffect(const std::string& effectName, const EffectParams& params) {
  ClientOnlyEffects* effects = GetEffects();
  return effects ? effects->StartClientOnlyEffect(effectName, params) : 0;
}

bool RenderEntity::StopClientOnlyEffect(int effectId) {
  ClientOnlyEffects* effects = GetEffects();
  return effects && effects->StopClientOnlyEffect(effectId);
}

void RenderEntity::LoadInvariantRenderers() {
  const std::shared_ptr<om::Entity> entity = _entity.lock();
  if (!entity || entity->GetUri().empty()) return;
  const std::string uri = entity->GetUri();
  res::ResourceManager& resources = *_services.GetProcess().resources;
  try {
    // Copied out: no script runs inside a lookup.
    json::Node entityData;
    bool hasData = false;
    resources.LookupJson(uri, [&](const json::Node& node) {
      const auto found = node.FindPath("entity_data");
      if (found == node.end()) return;
      entityData = *found;
      hasData = true;
    });
    if (!hasData) return;
    struct Renderer {
      std::string key;
      std::string path;
      json::Node value;
    };
    std::vector<Renderer> renderers;
    for (const json::Node& member : entityData) {
      const std::string& key = member.GetName();
      // The key is split at the first colon: "mod:glow" asks the manifest of "mod" for "glow" in
      // its invariant_renderers table. A key without a colon names no manifest and is passed over.
      const std::string::size_type colon = key.find(':');
      if (colon == std::string::npos) continue;
      const std::string rendererName = key.substr(colon + 1);
      std::string path;
      resources.LookupManifest(key.substr(0, colon), [&](const res::Manifest& manifest) {
        const json::Node* table = manifest.node.FindMember("invariant_renderers");
        const json::Node* entry = table ? table->FindMember(rendererName) : nullptr;
        if (entry) path = entry->As<std::string>(std::string());
      });
      // A missing manifest table or entry leaves the path empty, and the key is then dropped. The
      // key's JSON value is copied along because it becomes the script's config.
      if (!path.empty()) renderers.push_back(Renderer{key, path, member});
    }
    lua::ScriptHost* host = _services.GetScriptHost();
    if (!host) return;
    for (const Renderer& renderer : renderers) {
      RunInvariantRenderer(*host, renderer.key, renderer.path, renderer.value);
    }
  } catch (const std::exception&) {
    LOG(renderer.entity, 5) << "could not find resource for " << uri << ". ignoring.";
  }
}

void RenderEntity::RunInvariantRenderer(lua::ScriptHost& host, const std::string& key,
                                        const std::string& path, const json::Node& value) {
  luabind::object fn = host.RequireScript(path);
  lua_State* L = host.GetCallbackThread();
  try {
    luabind::object config = host.JsonToLua(value);
    // The height is taken before the pushes. Three values follow, the function and its two
    // arguments, and the 2 passed to CallForResult counts the arguments alone.
    const int top = lua_gettop(L);
    fn.push(L);
    // The script gets a weak pointer, so Lua holding on to it does not keep the render entity
    // alive.
    luabind::object(L, weak_from_this()).push(L);
    config.push(L);
    // The script's result is kept because DestroyInvariantRenderers later looks for a "destroy"
    // field in it.
    _invariantRenderers[core::StaticString(key)] = CallForResult(host, L, top, 2);
  } catch (const std::exception& error) {
    host.ReportCStackException(L, error);
  }
}

void RenderEntity::DestroyInvariantRenderers() {
  lua::ScriptHost* host = _services.GetScriptHost();
  // While the host shuts down no script is called; Destroy still clears the map afterwards.
  if (!host || host->IsShuttingDown()) return;
  for (auto& [key, object] : _invariantRenderers) {
    lua_State* L = object.interpreter();
    if (!L) continue;
    // The try sits inside the loop, so one failing "destroy" does not keep the others from
    // running.
    try {
      if (!object) continue;
      luabind::object destroy = FieldOf(object, "destroy");
      if (!destroy) continue;
      const int top = lua_gettop(L);
      destroy.push(L);
      // The object is the single argument, so "destroy" receives it as its self.
      object.push(L);
      CallDroppingResults(*host, L, top, 1);
    } catch (const std::exception& error) {
      LOG(renderer.entity, 1) << "error destroying component renderer: " << error.what();
      ReportQuietly(*host, L, error);
    }
  }
}

void RenderEntity::Destroy() {
  if (_destroyed) {
    LOG(renderer.entity, 5) << "render entity already destroyed " << _name;
    return;
  }
  LOG(renderer.entity, 7) << "destroying render entity " << _name;
  // Set before anything is released: a nested Destroy then returns at once, and AddComponent,
  // AddLuaComponent and MarkRenderInfoDirty do nothing.
  _destroyed = true;
  _skeleton.Clear();
  Registry& registry = GetRegistry();
  // The look-up needs _groupNode, so it has to come before the resets below. An entry held by
  // another live entity is left alone.
  const auto entry = registry.find(_groupNode.get());
  if (entry != registry.end()) {
    // Expired too: the destructor runs this with no weak owner left.
    const std::shared_ptr<RenderEntity> owner = entry->second.lock();
    if (!owner || owner.get() == this) registry.erase(entry);
  }
  // No renderer may be made for a component that arrives from now on.
  _componentsTrace.reset();
  _luaComponentsTrace.reset();
  // Scripts and renderers are let go while the nodes still exist, because their clean-up may reach
  // for them. The offset node and its parent group follow after that.
  DestroyInvariantRenderers();
  _invariantRenderers.clear();
  _components.clear();
  _animationController.reset();
  _offsetNode.reset();
  _groupNode.reset();
  --liveCount;
  _nodeRegistration.Clear();
}

void RenderEntity::GetMemoryProfile(dm::MemoryProfile& profile) const {
  // A rough figure, not a measured one: 16 buckets and 5 entries over the two maps add 256 and 200
  // bytes to the skeleton's estimate and the object size. Each renderer then reports for itself.
  const uint64_t estimate = _skeleton.GetMemoryEstimate() +
                            16 * (_components.bucket_count() + _invariantRenderers.bucket_count()) +
                            40 * (_components.size() + _invariantRenderers.size()) + sizeof(*this);
  profile["RenderEntity"][this] = estimate;
  for (const auto& [name, renderer] : _components) renderer->GetMemoryProfile(profile);
}

}  // namespace veldrin::client
