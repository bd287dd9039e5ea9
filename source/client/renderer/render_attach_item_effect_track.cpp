/*
 * Hangs an item's render entity on a bone of another entity when the track's time comes. The
 * constructor finds or creates the item and builds its render entity, then parks it without a
 * parent. Update waits for the attach time, parents it to the bone and finishes the track. The
 * item stays attached after that, and Release, called from the destructor or after a failed
 * Attach, undoes what the track set up. Only an item that the track created is destroyed.
 */
#include "client/renderer/render_attach_item_effect_track.h"

#include "client/core/frame_start_info.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_services.h"
#include "client/renderer/skeleton.h"
#include "core/log.h"
#include "csg/point.h"
#include "lib/json/node.h"
#include "om/components/effect.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "resources/exception.h"

namespace veldrin::client {

// The destroy callback is copied into a member because Release needs it after this constructor has
// returned.
RenderAttachItemEffectTrack::RenderAttachItemEffectTrack(RenderEntity& entity,
                                                         const std::shared_ptr<om::Effect>& effect,
                                                         const json::Node& track,
                                                         const ClientEffectServices& services)
    : RenderEffectTrack(entity, *effect, "attach item"),
      _destroyAuthoringEntity(services.destroyAuthoringEntity) {
  bool failed = false;
  const std::shared_ptr<om::Entity> item = FindItem(*effect, track, services, failed);
  // With no item there is no render entity either, so the first Update finishes the track.
  if (failed) return;
  // A throw here skips the destructor: the owned item must not outlive it.
  try {
    Attach(item, effect->GetStartTime(), track);
  } catch (...) {
    Release();
    throw;
  }
}

std::shared_ptr<om::Entity> RenderAttachItemEffectTrack::FindItem(
    const om::Effect& effect, const json::Node& track, const ClientEffectServices& services,
    bool& failed) {
  std::string uri;
  std::shared_ptr<om::Entity> item;
  // The track's value only selects this branch; the uri itself comes from the effect's parameter
  // of the same name.
  if (!track.Get<std::string>("item_in_slot", std::string()).empty()) {
    const om::Selection& slot = effect.GetParam("item_in_slot");
    if (slot.HasString()) uri = slot.GetString();
  } else {
    const std::string text = track.Get<std::string>("item");
    // At least four characters are needed so that the two brace pairs cannot overlap. From
    // "{{item}}", eight characters long, the substring takes the four after the opening pair:
    // "item".
    if (text.size() >= 4 && text.compare(0, 2, "{{") == 0 &&
        text.compare(text.size() - 2, 2, "}}") == 0) {
      const om::Selection& param = effect.GetParam(text.substr(2, text.size() - 4));
      // A parameter without entities leaves both item and uri empty, which ends in the common
      // failure below.
      if (param.HasEntities()) {
        const int32_t id = param.GetEntities().front();
        if (services.fetchGameEntity) item = services.fetchGameEntity(id);
        if (!item) {
          EFFECT_LOG(_logPrefix, 1)
              << "failed to attach " << text << " item with id " << id << " does not exist.";
          failed = true;
          return nullptr;
        }
      }
    } else {
      uri = text;
    }
  }
  if (!uri.empty() && services.createAuthoringEntity) {
    try {
      // Ownership is recorded here alone; an entity fetched by id never gets into this member, so
      // Release does not destroy it.
      _ownedItem = services.createAuthoringEntity(uri);
      item = _ownedItem;
    } catch (const res::Exception& e) {
      EFFECT_LOG(_logPrefix, 1) << "failed to initialize entity:" << e.what();
    }
  }
  // Common end for an empty uri, a missing create service and a failed creation.
  if (!item) {
    EFFECT_LOG(_logPrefix, 1) << "failed to attach \"" << uri << "\".";
    failed = true;
  }
  return item;
}

void RenderAttachItemEffectTrack::Attach(const std::shared_ptr<om::Entity>& item, int effectStart,
                                         const json::Node& track) {
  _attachTime = effectStart + GetTrackStartTime(track);
  _bone = track.Get<std::string>("bone");
  if (const std::shared_ptr<om::Mob> mob = item->GetComponent<om::Mob>()) {
    // Clears the item's own offset, so that it does not add to the bone's place.
    mob->MoveToGridAligned(csg::Point3(0, 0, 0));
  }
  // A destroyed render entity has no bones: nothing to attach to.
  const std::shared_ptr<game_engine::RenderNode> bone = _entity.GetSkeleton().GetBoneNode(_bone);
  if (bone) {
    _itemRenderEntity = _entity.GetServices().CreateRenderEntity(bone, item, _entity.GetFlags());
  }
  // Parked until the attach time.
  if (_itemRenderEntity) _itemRenderEntity->SetParent(nullptr);
  if (const json::Node* info = track.FindMember("render_info")) {
    if (info->FindMember("model_variant")) {
      _modelVariant = info->Get<std::string>("model_variant");
      // A separate flag lets an empty variant name count as one that was given.
      _hasModelVariant = true;
    }
  }
}

RenderAttachItemEffectTrack::~RenderAttachItemEffectTrack() { Release(); }

// Each step clears what it handled, so a second call does nothing. The model override is taken
// back while the render entity still exists, which matters for a game entity that lives on after
// the track.
void RenderAttachItemEffectTrack::Release() {
  if (_hasModelVariant) {
    _hasModelVariant = false;
    if (_itemRenderEntity) _itemRenderEntity->SetModelVariantOverride("");
  }
  if (_ownedItem) {
    // The id is read first because the pointer is dropped before the callback destroys the entity.
    const int32_t id = _ownedItem->GetObjectId();
    _ownedItem.reset();
    if (_destroyAuthoringEntity) _destroyAuthoringEntity(id);
  }
  _itemRenderEntity.reset();
}

void RenderAttachItemEffectTrack::Update(RenderInnerEffectList&, const FrameStartInfo& info) {
  // Covers a failed setup and a bone that was missing at construction, as well as an item already
  // attached.
  if (!_itemRenderEntity || _attached) {
    _state = FINISHED;
    return;
  }
  if (info.now < _attachTime) return;
  // Set before the bone is looked up, so the attachment is tried once and a missing bone ends the
  // track too.
  _state = FINISHED;
  // Looked up again by name, as the bone found at construction was not kept.
  const std::shared_ptr<game_engine::RenderNode> bone = _entity.GetSkeleton().GetBoneNode(_bone);
  if (!bone) return;
  _itemRenderEntity->SetParent(bone);
  if (_hasModelVariant) _itemRenderEntity->SetModelVariantOverride(_modelVariant);
  _attached = true;
}

}  // namespace veldrin::client
