/*
 * Produces the server's update messages in two ways. The Build functions fill a reusable Update,
 * which protobuf then serialises, while the two encoders write the same wire format straight into
 * a buffer. An encoder works out all sizes in its constructor, because each length stands in front
 * of its content, and Write then relies on those sizes. The data behind an encoder must therefore
 * stay unchanged between the two steps. Two small functions at the end compute timing values.
 */
#include "protocols/updates.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

namespace veldrin::protocol {

namespace tp = tesseract::protocol;

namespace {

// Clearing first drops the type and payload of the previous use, so one Update can serve for many
// messages. MutableExtension makes the payload present even if no field of it is set afterwards.
template <typename Payload>
Payload& Start(tp::Update& update, tp::Update::Type type) {
  update.Clear();
  update.set_type(type);
  return *update.MutableExtension(Payload::extension);
}

using google::protobuf::internal::WireFormatLite;
using Stream = google::protobuf::io::CodedOutputStream;

// A message field: its tag, its length, then `size` bytes.
size_t MessageFieldSize(int number, size_t size) {
  // Tag and length vary in size: extension 106 with 200 bytes of content takes 2 + 2 + 200 = 204
  // bytes.
  return WireFormatLite::TagSize(number, WireFormatLite::TYPE_MESSAGE) +
         WireFormatLite::LengthDelimitedSize(size);
}

// Writes only the tag and the length. The caller must follow with exactly `size` bytes, or a
// reader loses its place in everything after them.
uint8_t* WriteMessageHeader(int number, size_t size, uint8_t* out) {
  out = WireFormatLite::WriteTagToArray(number, WireFormatLite::WIRETYPE_LENGTH_DELIMITED, out);
  return Stream::WriteVarint32ToArray(uint32_t(size), out);
}

// The envelope: the type, which is field 1 and so comes first, then the
// payload as the only extension.
size_t EnvelopeSize(tp::Update::Type type, int extension, size_t payloadSize) {
  // Has to mirror WriteEnvelopeHeader field for field, as the result becomes the total size of the
  // message.
  return WireFormatLite::TagSize(tp::Update::kTypeFieldNumber, WireFormatLite::TYPE_ENUM) +
         WireFormatLite::EnumSize(type) + MessageFieldSize(extension, payloadSize);
}

uint8_t* WriteEnvelopeHeader(tp::Update::Type type, int extension, size_t payloadSize,
                             uint8_t* out) {
  out = WireFormatLite::WriteEnumToArray(tp::Update::kTypeFieldNumber, type, out);
  return WriteMessageHeader(extension, payloadSize, out);
}

// Int32Size counts ten bytes for a negative value, which is sign-extended to 64 bits on the wire.
size_t Int32FieldSize(int number, int32_t value) {
  return WireFormatLite::TagSize(number, WireFormatLite::TYPE_INT32) +
         WireFormatLite::Int32Size(value);
}

size_t EntrySize(const AllocatedObject& entry) {
  using Entry = tp::AllocObjects_Entry;
  return Int32FieldSize(Entry::kObjectIdFieldNumber, entry.first) +
         Int32FieldSize(Entry::kObjectTypeFieldNumber, entry.second);
}

}  // namespace

void BuildBeginUpdate(tp::Update& update, uint32_t sequenceNumber) {
  Start<tp::BeginUpdate>(update, tp::Update::BeginUpdate).set_sequence_number(sequenceNumber);
}

void BuildSetServerTick(tp::Update& update, uint32_t now, uint32_t interval, uint32_t nextMsgTime) {
  tp::SetServerTick& tick = Start<tp::SetServerTick>(update, tp::Update::SetServerTick);
  tick.set_now(now);
  tick.set_interval(interval);
  tick.set_next_msg_time(nextMsgTime);
}

void BuildAllocObjects(tp::Update& update, const std::vector<AllocatedObject>& objects) {
  tp::AllocObjects& alloc = Start<tp::AllocObjects>(update, tp::Update::AllocObjects);
  // Makes room once, so that the list does not grow step by step in the loop.
  alloc.mutable_objects()->Reserve(int(objects.size()));
  for (const auto& [objectId, objectType] : objects) {
    tp::AllocObjects_Entry* entry = alloc.add_objects();
    entry->set_object_id(objectId);
    entry->set_object_type(objectType);
  }
}

void BuildUpdateObjectsInfo(tp::Update& update, uint32_t updateCount, uint32_t removeCount) {
  tp::UpdateObjectsInfo& info = Start<tp::UpdateObjectsInfo>(update, tp::Update::UpdateObjectsInfo);
  info.set_update_count(updateCount);
  info.set_remove_count(removeCount);
}

Protocol::Object& BuildUpdateObject(tp::Update& update, int32_t objectId, int32_t objectType,
                                    int32_t timestamp) {
  Protocol::Object& object =
      *Start<tp::UpdateObject>(update, tp::Update::UpdateObject).mutable_object();
  object.set_object_id(objectId);
  object.set_object_type(objectType);
  object.set_timestamp(timestamp);
  // Makes the value present even if the caller adds nothing to it. The returned object lives
  // inside the update and lasts until the update is cleared or built anew.
  object.mutable_value();
  return object;
}

// Keeps the pointer and not the entries, so the array must outlive the encoder. With a count of 0
// it is never read, and the message is an envelope around an empty payload.
AllocObjectsEncoder::AllocObjectsEncoder(const AllocatedObject* objects, size_t count)
    : _objects(objects), _count(count), _payloadSize(0) {
  for (size_t i = 0; i < count; ++i) {
    _payloadSize += MessageFieldSize(tp::AllocObjects::kObjectsFieldNumber, EntrySize(objects[i]));
  }
  _size =
      EnvelopeSize(tp::Update::AllocObjects, tp::AllocObjects::kExtensionFieldNumber, _payloadSize);
}

uint8_t* AllocObjectsEncoder::Write(uint8_t* out) const {
  out = WriteEnvelopeHeader(tp::Update::AllocObjects, tp::AllocObjects::kExtensionFieldNumber,
                            _payloadSize, out);
  for (size_t i = 0; i < _count; ++i) {
    const AllocatedObject& entry = _objects[i];
    // The entry size is computed again instead of being stored, which avoids an allocation and
    // gives the same result as long as the entries are unchanged.
    out = WriteMessageHeader(tp::AllocObjects::kObjectsFieldNumber, EntrySize(entry), out);
    out = WireFormatLite::WriteInt32ToArray(tp::AllocObjects_Entry::kObjectIdFieldNumber,
                                            entry.first, out);
    out = WireFormatLite::WriteInt32ToArray(tp::AllocObjects_Entry::kObjectTypeFieldNumber,
                                            entry.second, out);
  }
  return out;
}

UpdateObjectEncoder::UpdateObjectEncoder(const Protocol::Object& object) : _object(object) {
  using O = Protocol::Object;
  // The field-by-field path knows four fields and would lose unknown ones, so such an object is
  // left to protobuf as a whole.
  if (!object.unknown_fields().empty()) {
    _generic = true;
    _objectSize = object.ByteSizeLong();
  } else {
    // Protobuf's own sizes of the present fields; only the cell needs its
    // sizing, which its serialization reads back.
    size_t size = 0;
    if (object.has_object_id()) size += Int32FieldSize(O::kObjectIdFieldNumber, object.object_id());
    if (object.has_timestamp())
      size += Int32FieldSize(O::kTimestampFieldNumber, object.timestamp());
    if (object.has_value()) {
      const Protocol::Value& value = object.value();
      // Besides returning the size, this caches the sizes of nested messages, which
      // SerializeWithCachedSizesToArray needs in Write.
      _valueSize = value.ByteSizeLong();
      size += MessageFieldSize(O::kValueFieldNumber, _valueSize);
      // A cell exactly as large as its number field holds nothing else. A
      // number other than the default is present; the default may not be.
      _integer = value.GetExtension(Protocol::integer);
      // With integer 0 the size alone proves nothing: another extension of the same encoded length
      // would match while integer is absent and reads as 0. Only then is HasExtension asked.
      _integerCell = _valueSize == Int32FieldSize(Protocol::kIntegerFieldNumber, _integer) &&
                     (_integer != 0 || value.HasExtension(Protocol::integer));
    }
    if (object.has_object_type())
      size += Int32FieldSize(O::kObjectTypeFieldNumber, object.object_type());
    _objectSize = size;
  }
  _payloadSize = MessageFieldSize(tp::UpdateObject::kObjectFieldNumber, _objectSize);
  _size =
      EnvelopeSize(tp::Update::UpdateObject, tp::UpdateObject::kExtensionFieldNumber, _payloadSize);
}

uint8_t* UpdateObjectEncoder::Write(uint8_t* out) const {
  using O = Protocol::Object;
  out = WriteEnvelopeHeader(tp::Update::UpdateObject, tp::UpdateObject::kExtensionFieldNumber,
                            _payloadSize, out);
  out = WriteMessageHeader(tp::UpdateObject::kObjectFieldNumber, _objectSize, out);
  // Uses the sizes cached by ByteSizeLong in the constructor, which took this path under the same
  // condition.
  if (_generic) return _object.SerializeWithCachedSizesToArray(out);
  // In field number order, as protobuf writes them.
  if (_object.has_object_id())
    out = WireFormatLite::WriteInt32ToArray(O::kObjectIdFieldNumber, _object.object_id(), out);
  if (_object.has_timestamp())
    out = WireFormatLite::WriteInt32ToArray(O::kTimestampFieldNumber, _object.timestamp(), out);
  if (_object.has_value()) {
    out = WriteMessageHeader(O::kValueFieldNumber, _valueSize, out);
    const Protocol::Value& value = _object.value();
    // The shortcut gives the same bytes as protobuf would, because the cell is known to hold this
    // one field.
    out = _integerCell
              ? WireFormatLite::WriteInt32ToArray(Protocol::kIntegerFieldNumber, _integer, out)
              : value.SerializeWithCachedSizesToArray(out);
  }
  if (_object.has_object_type())
    out = WireFormatLite::WriteInt32ToArray(O::kObjectTypeFieldNumber, _object.object_type(), out);
  return out;
}

void BuildRemoveObjects(tp::Update& update, const std::vector<uint32_t>& objectIds) {
  tp::RemoveObjects& remove = Start<tp::RemoveObjects>(update, tp::Update::RemoveObjects);
  remove.mutable_objects()->Add(objectIds.begin(), objectIds.end());
}

veldrin::protocol::shapelist& BuildUpdateDebugShapes(tp::Update& update) {
  // The list is part of the update, and the caller adds its shapes through the reference before
  // the update is cleared or reused.
  return *Start<tp::UpdateDebugShapes>(update, tp::Update::UpdateDebugShapes).mutable_shapelist();
}

// Does not go through Start, since that would add an empty payload; the type alone is a complete
// message.
void BuildEndUpdate(tp::Update& update) {
  update.Clear();
  update.set_type(tp::Update::EndUpdate);
}

// Scales the interval by the speed and drops the fraction: 50 ms at 1.25 gives 62.5 and returns
// 62. A negative product wraps, so -62.5 becomes -62 and returns 4294967234.
uint32_t GetTickInterval(int32_t gameTickIntervalMs, float gameSpeed) {
  const float product = float(gameTickIntervalMs) * gameSpeed;
  // NaN, for instance from 0 times infinity, would fail both comparisons below and reach the
  // conversion to int32_t, which is undefined for it.
  if (std::isnan(product)) return 0;
  // Through a signed 32-bit value: in range, that is the truncation the
  // client expects; a float to unsigned conversion of a negative is undefined.
  constexpr float kLow = float(std::numeric_limits<int32_t>::min());
  // Written out because the int32_t maximum itself has no float: converted, it rounds up to 2^31,
  // which is already out of range.
  constexpr float kHigh = 2147483520.0f;  // the largest float below 2^31
  // Both ends are cut off before the conversion, infinities included, so the cast sees only values
  // that fit.
  const int32_t truncated = product <= kLow    ? std::numeric_limits<int32_t>::min()
                            : product >= kHigh ? std::numeric_limits<int32_t>::max()
                                               : int32_t(product);
  return uint32_t(truncated);
}

uint32_t GetNextMessageTime(uint32_t netSendIntervalMs, uint32_t gameTickIntervalMs) {
  // The next message comes no sooner than the slower of the two intervals: 100 and 50 give 100.
  return std::max(netSendIntervalMs, gameTickIntervalMs);
}

}  // namespace veldrin::protocol
