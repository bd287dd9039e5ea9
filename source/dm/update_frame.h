#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocols/store.pb.h"
#include "protocols/tesseract.pb.h"
#include "protocols/updates.h"

namespace veldrin::dm {

// One frame of a server update as the client reads it, the message type of
// the receive queue's Process. The three messages for the receiver, in the
// layout the streamer writes them (the type, then the payload as the only
// extension, each field once), are read here directly: building protobuf's
// envelopes for them cost the client more than all else it does. Any other
// frame, one with unknown, repeated or out-of-place fields among them, is
// parsed by protobuf into the envelope, with protobuf's errors. Both roads
// give the receiver the same content.
class UpdateFrame {
 public:
  enum class Kind {
    Parsed,  // by protobuf: GetUpdate
    Alloc,   // GetAllocated, in message order
    State,   // GetState
    Remove,  // GetRemoved, in message order
  };

  UpdateFrame() = default;
  // Points into itself.
  UpdateFrame(const UpdateFrame&) = delete;
  UpdateFrame& operator=(const UpdateFrame&) = delete;

  // False when the frame is not a well-formed update; a missing required
  // field is left to IsInitialized, as with protobuf's own messages.
  bool ParsePartialFromArray(const void* data, int size);
  bool IsInitialized() const { return _kind != Kind::Parsed || _update.IsInitialized(); }

  Kind GetKind() const { return _kind; }
  const tesseract::protocol::Update& GetUpdate() const { return _update; }
  const std::vector<protocol::AllocatedObject>& GetAllocated() const { return _allocated; }
  const Protocol::Object& GetState() const { return *_state; }
  const std::vector<uint32_t>& GetRemoved() const { return _removed; }

 private:
  bool Decode(const uint8_t* data, const uint8_t* end);
  bool DecodeAlloc(const uint8_t* data, const uint8_t* end);
  bool DecodeState(const uint8_t* data, const uint8_t* end);
  // The state message that holds the cell, null when the cell is not read.
  Protocol::Object* DecodeCell(const uint8_t* data, const uint8_t* end);
  bool DecodeRemove(const uint8_t* data, const uint8_t* end);

  Kind _kind = Kind::Parsed;
  tesseract::protocol::Update _update;
  std::vector<protocol::AllocatedObject> _allocated;
  enum class Cell { Integer, Ref, Boolean, Single, Double, Transform, Other, Kinds };
  std::array<Protocol::Object, size_t(Cell::Kinds)> _states;
  const Protocol::Object* _state = &_states[size_t(Cell::Other)];
  std::vector<uint32_t> _removed;
};

}  // namespace veldrin::dm
