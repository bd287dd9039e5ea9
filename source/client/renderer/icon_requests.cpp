/*
 * Answers icon requests for a uri by handing them to an IconGenerator that is created on first
 * use. For an icon that has to be rendered, the generator calls back through the factory lambda
 * into MakeSubject, which makes an entity and an off-screen render entity under the given root.
 * The two are wrapped as one subject, whose Destroy takes them down again. Callers get the path
 * alone; the generator's ok flag is dropped.
 */
#include "client/renderer/icon_requests.h"

#include <utility>

#include "client/renderer/animation_controller.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_services.h"
#include "core/system.h"
#include "dm/store.h"
#include "om/components/render_info.h"
#include "om/entity.h"
#include "resources/resource_manager.h"

namespace veldrin::client {
namespace {

// Off screen (2) and kept by the icon alone.
constexpr uint32_t kIconRenderEntityFlags = 3;

// An entity made for its icon and drawn off screen until the icon's frame
// is done.
class EntityIconSubject : public IconSubject {
 public:
  EntityIconSubject(std::shared_ptr<om::Entity> entity, std::shared_ptr<RenderEntity> renderEntity)
      : _entity(std::move(entity)), _renderEntity(std::move(renderEntity)) {}

  std::shared_ptr<game_engine::RenderNode> GetNode() override { return _renderEntity->GetNode(); }
  bool HasAnimation(const std::string& animation) override {
    return _renderEntity->GetAnimationController().HasAnimation(animation);
  }
  void ApplyCustomPose(const std::string& animation, int timeMs) override {
    _renderEntity->GetAnimationController().ApplyCustomPose(animation, timeMs);
  }
  // The render entity goes first, while the entity it was made from is still held; the Lua
  // destructors run last.
  void Destroy() override {
    _renderEntity->Destroy();
    _entity->CallLuaDestructors(_entity->GetStore().GetInterpreter());
  }

 private:
  std::shared_ptr<om::Entity> _entity;
  std::shared_ptr<RenderEntity> _renderEntity;
};

}  // namespace

IconRequests::IconRequests(game_engine::Renderer* renderer, RenderServices& renderEntities,
                           EntityFactory entities)
    : _renderer(renderer), _renderEntities(renderEntities), _entities(std::move(entities)) {}

IconRequests::~IconRequests() = default;

void IconRequests::GenerateIcon(const std::string& uri, Callback callback) {
  // Here the callback runs before GenerateIcon returns, so callers must be ready for an answer
  // during the call.
  if (!_renderer) {
    callback("");
    return;
  }
  if (!_iconGenerator) {
    // Read on the first request, not in the constructor: the process must have its resources and
    // system by then, as both are dereferenced. Later requests reuse the generator and never come
    // back here.
    const RenderProcess& process = _renderEntities.GetProcess();
    _iconGenerator = std::make_unique<IconGenerator>(
        *_renderer, *process.resources, process.system->GetTempDirectory(),
        [this](const std::string& entityUri, const std::shared_ptr<game_engine::RenderNode>& root) {
          return MakeSubject(entityUri, root);
        });
  }
  _iconGenerator->GenerateIcon(
      uri, [callback = std::move(callback)](const std::string& path, bool) { callback(path); });
}

std::unique_ptr<IconSubject> IconRequests::MakeSubject(
    const std::string& uri, const std::shared_ptr<game_engine::RenderNode>& root) {
  // An empty factory counts as one that can make no entity.
  const std::shared_ptr<om::Entity> entity = _entities ? _entities(uri) : nullptr;
  if (!entity) return nullptr;
  // Added before CreateRenderEntity, so the component is already on the entity when the render
  // entity is built from it.
  entity->AddComponent<om::RenderInfo>();
  const std::shared_ptr<RenderEntity> renderEntity =
      _renderEntities.CreateRenderEntity(root, entity, kIconRenderEntityFlags);
  if (!renderEntity) return nullptr;
  renderEntity->SetParentOverride(true);
  renderEntity->FinishConstruction();
  return std::make_unique<EntityIconSubject>(entity, renderEntity);
}

}  // namespace veldrin::client
