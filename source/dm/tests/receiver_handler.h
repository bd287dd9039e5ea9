/*
 * Feeds a decoded update stream into a receiver: allocations, object states and removals are
 * passed straight on, and the end of an update runs an optional callback. The remaining messages
 * are accepted and dropped.
 */
#pragma once

#include <functional>

#include "dm/receiver.h"
#include "protocols/tesseract.pb.h"
#include "protocols/update_dispatch.h"

namespace veldrin::dm::testing {

// The client's dispatch reduced to what reaches the receiver, and the end of
// each update.
class ReceiverHandler : public protocol::UpdateHandler {
 public:
  // The receiver is held by reference, so it must outlive the handler. The callback is owned by
  // the handler and may be empty.
  explicit ReceiverHandler(Receiver& receiver, std::function<void()> onEndUpdate = nullptr)
      : _receiver(receiver), _onEndUpdate(std::move(onEndUpdate)) {}

  void OnBeginUpdate(const tesseract::protocol::BeginUpdate&) override {}
  void OnSetServerTick(const tesseract::protocol::SetServerTick&) override {}
  void OnAllocObjects(const tesseract::protocol::AllocObjects& msg) override {
    _receiver.ProcessAlloc(msg);
  }
  void OnUpdateObjectsInfo(const tesseract::protocol::UpdateObjectsInfo&) override {}
  void OnUpdateObject(const tesseract::protocol::UpdateObject& msg) override {
    _receiver.ProcessUpdate(msg);
  }
  void OnRemoveObjects(const tesseract::protocol::RemoveObjects& msg) override {
    _receiver.ProcessRemove(msg, nullptr);
  }
  void OnUpdateDebugShapes(const tesseract::protocol::UpdateDebugShapes&) override {}
  void OnEndUpdate() override {
    // Calling an empty std::function throws std::bad_function_call, so the default of nullptr
    // depends on this test.
    if (_onEndUpdate) _onEndUpdate();
  }
  void OnPostCommandReply(const tesseract::protocol::PostCommandReply&) override {}

 private:
  Receiver& _receiver;
  std::function<void()> _onEndUpdate;
};

}  // namespace veldrin::dm::testing
