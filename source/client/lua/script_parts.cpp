/*
 * Builds the render-side objects that scripts use and supplies icon drawing with a way to make
 * entities. The icon callback reads the stores through a captured reference at each request, so
 * the stores must outlive the icon requests.
 */
#include "client/lua/script_parts.h"

#include <exception>
#include <stdexcept>

#include "client/core/game_stores.h"
#include "client/renderer/highlights.h"
#include "client/renderer/icon_requests.h"
#include "client/renderer/render_host.h"
#include "core/log.h"
#include "dm/store.h"
#include "game_engine/renderer.h"
#include "lib/lua/script_host/script_host.h"
#include "om/entity.h"
#include "om/entity_lifecycle.h"

namespace veldrin::client {
ScriptParts::ScriptParts(GameStores& stores, RenderHost& renderHost, SceneQuery* scene,
                         ImageFiles* images, game_engine::Renderer* renderer)
    : scene_(scene), images_(images) {
  highlights_ = std::make_unique<Highlights>(renderHost);
  if (!scene_ || !images_)
    throw std::logic_error("the client's script parts need an initialized client");
  // An icon's entity lives in the authoring store only while it is drawn.
  icons_ = std::make_unique<IconRequests>(
      renderer, renderHost, [&stores](const std::string& uri) -> std::shared_ptr<om::Entity> {
        dm::Store* store = stores.GetAuthoringStore();
        lua::ScriptHost* host = stores.GetScriptHost();
        if (!store || !host) return nullptr;
        // An entity that cannot be set up, for example for an unknown URI, must not end the
        // caller's work: the error is logged and null stands for no entity.
        try {
          std::shared_ptr<om::Entity> entity = store->AllocObject<om::Entity>();
          om::InitEntity(host->GetCallbackThread(), entity, uri.c_str());
          return entity;
        } catch (const std::exception& error) {
          LOG(client.core, 1) << "cannot make the icon's entity " << uri << ": " << error.what();
          return nullptr;
        }
      });
}

// Defined here because the unique pointers need the complete types to delete them, and the header
// only declares those.
ScriptParts::~ScriptParts() = default;

}  // namespace veldrin::client
