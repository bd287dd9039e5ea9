/*
 * Keeps a map of highlighted entities by object id and passes the selection state on to their
 * render models. The map records the request itself, so an entity counts as highlighted even when
 * it has nothing to draw.
 */
#include "client/renderer/highlights.h"

#include "client/renderer/render_entity.h"
#include "client/renderer/render_host.h"
#include "core/log.h"
#include "game_engine/render_model.h"
#include "om/entity.h"

namespace veldrin::client {

Highlights::Highlights(RenderHost& renderHost) : _renderHost(renderHost) {}

void Highlights::HighlightEntity(const std::shared_ptr<om::Entity>& entity,
                                 const csg::Point3& colour) {
  if (!entity) return;
  // Inserting and testing in one step makes a repeated highlight a no-op: the first colour stays,
  // even if the second call brings another.
  if (!_entities.emplace(entity->GetObjectId(), entity).second) {
    LOG(client.core, 5) << "not highlighting " << entity << ".  already highlighted!";
    return;
  }
  LOG(client.core, 5) << "highlighting " << entity;
  Select(entity, true, colour);
}

void Highlights::UnhighlightEntity(uint32_t objectId) {
  const auto found = _entities.find(objectId);
  if (found == _entities.end()) {
    LOG(client.core, 3) << "not unhighlighting " << objectId << ". could not find in highlight map";
    return;
  }
  // The entity held since it was highlighted: the replica and the
  // client's own store number their objects apart, so the id alone may
  // name another object.
  const std::shared_ptr<om::Entity> entity = std::move(found->second);
  // The local pointer keeps the entity alive for Select after its entry is gone.
  _entities.erase(found);
  LOG(client.core, 5) << "unhighlighting " << objectId;
  Select(entity, false, csg::Point3(0, 0, 0));
}

void Highlights::Select(const std::shared_ptr<om::Entity>& entity, bool on,
                        const csg::Point3& colour) {
  // Looked up at each call, not stored, so no render entity is kept alive by its highlight.
  const std::shared_ptr<RenderEntity> renderEntity = _renderHost.GetRenderEntity(entity);
  if (!renderEntity) return;
  if (const std::shared_ptr<game_engine::RenderModel> model = renderEntity->GetModel()) {
    model->SetSelected(on, colour);
  }
}

}  // namespace veldrin::client
