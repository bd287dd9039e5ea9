#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "protocols/tesseract.pb.h"

namespace veldrin::protocol {

// Builders of the messages of one update, in the order the server sends
// them: BeginUpdate, SetServerTick, AllocObjects (when objects were
// allocated), UpdateObjectsInfo, UpdateObject per state, RemoveObjects (when
// objects were destroyed), UpdateDebugShapes, the bare EndUpdate, then the
// buffered call replies. Each fills an envelope the caller owns (cleared
// first) and sets every required field.

void BuildBeginUpdate(tesseract::protocol::Update& update, uint32_t sequenceNumber);
// Milliseconds: the game time, the game time one step advances, and the real
// time between two updates.
void BuildSetServerTick(tesseract::protocol::Update& update, uint32_t now, uint32_t interval,
                        uint32_t nextMsgTime);

// (object id, type id), in ascending order of id; the list may be empty.
using AllocatedObject = std::pair<int32_t, int32_t>;
void BuildAllocObjects(tesseract::protocol::Update& update,
                       const std::vector<AllocatedObject>& objects);

void BuildUpdateObjectsInfo(tesseract::protocol::Update& update, uint32_t updateCount,
                            uint32_t removeCount);

// The state's envelope with its id, type and generation stamp; the caller
// writes the state into the returned object's `value`, which is present.
Protocol::Object& BuildUpdateObject(tesseract::protocol::Update& update, int32_t objectId,
                                    int32_t objectType, int32_t timestamp);

// Encoders write an update straight into a send buffer, without building
// its envelope: the bytes are those of the envelope that the builder above
// fills, serialized. Each takes its sizes once, when it is made, and writes
// exactly GetByteSize() bytes; what it encodes must not change in between.

// The AllocObjects update of `count` entries.
class AllocObjectsEncoder {
 public:
  AllocObjectsEncoder(const AllocatedObject* objects, size_t count);
  size_t GetByteSize() const { return _size; }
  uint8_t* Write(uint8_t* out) const;

 private:
  const AllocatedObject* _objects;
  size_t _count;
  size_t _payloadSize;
  size_t _size;
};

// The UpdateObject update that carries `object`. Computes the cached sizes
// of its value cell (of the whole object when it carries unknown fields).
class UpdateObjectEncoder {
 public:
  explicit UpdateObjectEncoder(const Protocol::Object& object);
  size_t GetByteSize() const { return _size; }
  uint8_t* Write(uint8_t* out) const;

 private:
  const Protocol::Object& _object;
  size_t _valueSize = 0;
  size_t _objectSize;
  size_t _payloadSize;
  size_t _size;
  // The cell holds one plain number and nothing else: written here.
  bool _integerCell = false;
  int32_t _integer = 0;
  // Unknown fields: protobuf writes the whole object.
  bool _generic = false;
};

// Ids in ascending order, written unpacked.
void BuildRemoveObjects(tesseract::protocol::Update& update,
                        const std::vector<uint32_t>& objectIds);

// The list is present even when the caller adds no shape.
veldrin::protocol::shapelist& BuildUpdateDebugShapes(tesseract::protocol::Update& update);

// The envelope alone: the client reads only its type.
void BuildEndUpdate(tesseract::protocol::Update& update);

// The game time one step advances: the tick interval as a float times the
// game speed, truncated toward zero. A negative product keeps its 32 bits
// (the client reads it as signed and takes it as 0); a product beyond 32
// bits saturates instead of being undefined.
uint32_t GetTickInterval(int32_t gameTickIntervalMs, float gameSpeed);

// The real time between two updates: the send interval, raised to the game
// tick interval when it is smaller.
uint32_t GetNextMessageTime(uint32_t netSendIntervalMs, uint32_t gameTickIntervalMs);

}  // namespace veldrin::protocol
