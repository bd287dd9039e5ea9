/*
 * Routes one parsed update to the handler method for its type, in a single synchronous call. The
 * type alone decides: an extension that does not match it is ignored, and a missing one reaches
 * the handler as a default instance. The result tells the caller whether a handler method ran.
 */
#include "protocols/update_dispatch.h"

namespace veldrin::protocol {

namespace tp = tesseract::protocol;

bool DispatchUpdate(const tp::Update& update, UpdateHandler& handler) {
  switch (update.type()) {
    case tp::Update::BeginUpdate:
      handler.OnBeginUpdate(update.GetExtension(tp::BeginUpdate::extension));
      return true;
    case tp::Update::SetServerTick:
      handler.OnSetServerTick(update.GetExtension(tp::SetServerTick::extension));
      return true;
    case tp::Update::AllocObjects:
      handler.OnAllocObjects(update.GetExtension(tp::AllocObjects::extension));
      return true;
    case tp::Update::UpdateObjectsInfo:
      handler.OnUpdateObjectsInfo(update.GetExtension(tp::UpdateObjectsInfo::extension));
      return true;
    case tp::Update::UpdateObject:
      handler.OnUpdateObject(update.GetExtension(tp::UpdateObject::extension));
      return true;
    case tp::Update::RemoveObjects:
      handler.OnRemoveObjects(update.GetExtension(tp::RemoveObjects::extension));
      return true;
    case tp::Update::UpdateDebugShapes:
      handler.OnUpdateDebugShapes(update.GetExtension(tp::UpdateDebugShapes::extension));
      return true;
    // The end marker carries no data for the handler, so its extension is not even read.
    case tp::Update::EndUpdate:
      handler.OnEndUpdate();
      return true;
    case tp::Update::PostCommandReply:
      handler.OnPostCommandReply(update.GetExtension(tp::PostCommandReply::extension));
      return true;
    case tp::Update::CommandReply:
    case tp::Update::DefineRemoteObject:
      return false;
  }
  // Reached only for a value outside the enum. The switch has no default label, which lets a
  // compiler warn when a new type is left without a case.
  return false;
}

}  // namespace veldrin::protocol
