#pragma once

#include "protocols/tesseract.pb.h"

namespace veldrin::protocol {

// What the client does with each message of an update. Payloads are read
// without testing their presence: an absent one reads as its default.
class UpdateHandler {
 public:
  virtual ~UpdateHandler() = default;
  virtual void OnBeginUpdate(const tesseract::protocol::BeginUpdate& begin) = 0;
  virtual void OnSetServerTick(const tesseract::protocol::SetServerTick& tick) = 0;
  virtual void OnAllocObjects(const tesseract::protocol::AllocObjects& alloc) = 0;
  virtual void OnUpdateObjectsInfo(const tesseract::protocol::UpdateObjectsInfo& info) = 0;
  virtual void OnUpdateObject(const tesseract::protocol::UpdateObject& object) = 0;
  virtual void OnRemoveObjects(const tesseract::protocol::RemoveObjects& remove) = 0;
  virtual void OnUpdateDebugShapes(const tesseract::protocol::UpdateDebugShapes& shapes) = 0;
  virtual void OnEndUpdate() = 0;
  virtual void OnPostCommandReply(const tesseract::protocol::PostCommandReply& reply) = 0;
};

// Hands the payload of `update` to the handler by its type. False for the
// types the server never sends (CommandReply, DefineRemoteObject), which
// have no handler.
bool DispatchUpdate(const tesseract::protocol::Update& update, UpdateHandler& handler);

}  // namespace veldrin::protocol
