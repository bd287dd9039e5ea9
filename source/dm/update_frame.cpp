#include "dm/update_frame.h"

#include <cstring>

#include <google/protobuf/io/coded_stream.h>

namespace veldrin::dm {

namespace tp = tesseract::protocol;

namespace {

// Tags as protobuf writes them: (field number << 3) | wire type, as a varint.
constexpr uint32_t kVarint = 0;
constexpr uint32_t kFixed64 = 1;
constexpr uint32_t kLengthDelimited = 2;
constexpr uint32_t kFixed32 = 5;
constexpr uint32_t Tag(int number, uint32_t wireType) { return uint32_t(number) << 3 | wireType; }

// A varint of up to ten bytes, cut to its low 64 bits, as protobuf reads
// every integer field.
bool ReadVarintSlow(const uint8_t*& p, const uint8_t* end, uint64_t& value) {
  uint64_t result = 0;
  for (int i = 0; i < 10; ++i) {
    if (p == end) return false;
    const uint8_t byte = *p++;
    result |= uint64_t(byte & 0x7f) << (7 * i);
    if (!(byte & 0x80)) {
      value = result;
      return true;
    }
  }
  return false;
}

// Ids, stamps and lengths mostly take one to three bytes.
inline bool ReadVarint(const uint8_t*& p, const uint8_t* end, uint64_t& value) {
  if (end - p >= 3) {
    const uint64_t b0 = p[0];
    if (b0 < 0x80) {
      value = b0;
      p += 1;
      return true;
    }
    const uint64_t b1 = p[1];
    if (b1 < 0x80) {
      value = (b0 & 0x7f) | b1 << 7;
      p += 2;
      return true;
    }
    const uint64_t b2 = p[2];
    if (b2 < 0x80) {
      value = (b0 & 0x7f) | (b1 & 0x7f) << 7 | b2 << 14;
      p += 3;
      return true;
    }
  } else if (p != end && *p < 0x80) {
    value = *p++;
    return true;
  }
  return ReadVarintSlow(p, end, value);
}

// A tag: only the shortest encoding is taken here; protobuf judges others.
bool ReadTagSlow(const uint8_t*& p, const uint8_t* end, uint32_t& tag) {
  const uint8_t* start = p;
  uint64_t value = 0;
  if (!ReadVarintSlow(p, end, value) || value > UINT32_MAX) return false;
  int shortest = 1;
  while (shortest < 5 && value >> (7 * shortest) != 0) ++shortest;
  if (p - start != shortest) return false;
  tag = uint32_t(value);
  return true;
}

// Tags of fields below 16 are one byte, those of the envelopes' extensions
// two.
inline bool ReadTag(const uint8_t*& p, const uint8_t* end, uint32_t& tag) {
  if (p != end && *p < 0x80) {
    tag = *p++;
    return true;
  }
  if (end - p >= 2 && p[1] < 0x80 && p[1] != 0) {
    tag = uint32_t(p[0] & 0x7f) | uint32_t(p[1]) << 7;
    p += 2;
    return true;
  }
  return ReadTagSlow(p, end, tag);
}

// The extent of a length-delimited field. Four bytes cover any frame the
// receive queue holds; a longer length is left to protobuf.
[[gnu::always_inline]] inline bool ReadLength(const uint8_t*& p, const uint8_t* end,
                                              const uint8_t*& fieldEnd) {
  const uint8_t* start = p;
  uint64_t length = 0;
  if (!ReadVarint(p, end, length) || p - start > 4) return false;
  if (length > uint64_t(end - p)) return false;
  fieldEnd = p + length;
  return true;
}

template <typename T>
bool ReadFixed(const uint8_t*& p, const uint8_t* end, T& value) {
  if (size_t(end - p) < sizeof(T)) return false;
  std::memcpy(&value, p, sizeof(T));  // little-endian on every target
  p += sizeof(T);
  return true;
}

// A one-byte tag, as each field of a state or an allocation entry has.
inline bool ReadByteTag(const uint8_t*& p, const uint8_t* end, uint32_t tag) {
  if (p == end || *p != tag) return false;
  ++p;
  return true;
}

// The payload of an envelope, its only extension.
[[gnu::always_inline]] inline bool ReadEnvelope(const uint8_t*& p, const uint8_t* end,
                                                int extension, const uint8_t*& fieldEnd) {
  uint32_t tag = 0;
  if (!ReadTag(p, end, tag) || tag != Tag(extension, kLengthDelimited)) return false;
  return ReadLength(p, end, fieldEnd) && fieldEnd == end;
}

// A sub-message of `count` doubles, each its own field in field order, as
// protobuf writes a point or a quaternion whose fields are all set.
bool ReadDoubles(const uint8_t*& p, const uint8_t* end, int field, int count, double* out) {
  const uint8_t* fieldEnd = nullptr;
  if (!ReadByteTag(p, end, Tag(field, kLengthDelimited)) || !ReadLength(p, end, fieldEnd) ||
      fieldEnd - p != count * 9)
    return false;
  for (int i = 0; i < count; ++i) {
    uint64_t bits = 0;
    if (!ReadByteTag(p, fieldEnd, Tag(i + 1, kFixed64)) || !ReadFixed(p, fieldEnd, bits))
      return false;
    std::memcpy(&out[i], &bits, sizeof bits);
  }
  return true;
}

}  // namespace

bool UpdateFrame::ParsePartialFromArray(const void* data, int size) {
  const auto* begin = static_cast<const uint8_t*>(data);
  if (size >= 0 && Decode(begin, begin + size)) return true;
  _kind = Kind::Parsed;
  return _update.ParsePartialFromArray(data, size);
}

bool UpdateFrame::Decode(const uint8_t* p, const uint8_t* end) {
  uint32_t tag = 0;
  uint64_t type = 0;
  if (!ReadTag(p, end, tag) || tag != Tag(tp::Update::kTypeFieldNumber, kVarint) ||
      !ReadVarint(p, end, type))
    return false;
  const uint8_t* payloadEnd = nullptr;
  switch (int32_t(type)) {
    case tp::Update::AllocObjects:
      return ReadEnvelope(p, end, tp::AllocObjects::kExtensionFieldNumber, payloadEnd) &&
             DecodeAlloc(p, payloadEnd);
    case tp::Update::UpdateObject:
      return ReadEnvelope(p, end, tp::UpdateObject::kExtensionFieldNumber, payloadEnd) &&
             DecodeState(p, payloadEnd);
    case tp::Update::RemoveObjects:
      return ReadEnvelope(p, end, tp::RemoveObjects::kExtensionFieldNumber, payloadEnd) &&
             DecodeRemove(p, payloadEnd);
    default:
      return false;
  }
}

namespace {

using AllocEntry = tp::AllocObjects_Entry;

// An entry in the streamer's order, id then type, read straight through.
inline bool ReadEntryInOrder(const uint8_t* p, const uint8_t* end, uint64_t& id, uint64_t& type) {
  return ReadByteTag(p, end, Tag(AllocEntry::kObjectIdFieldNumber, kVarint)) &&
         ReadVarint(p, end, id) &&
         ReadByteTag(p, end, Tag(AllocEntry::kObjectTypeFieldNumber, kVarint)) &&
         ReadVarint(p, end, type) && p == end;
}

// Any order, each field once.
bool ReadEntry(const uint8_t* p, const uint8_t* end, uint64_t& id, uint64_t& type) {
  bool hasId = false;
  bool hasType = false;
  while (p != end) {
    uint32_t tag = 0;
    if (!ReadTag(p, end, tag)) return false;
    if (tag == Tag(AllocEntry::kObjectIdFieldNumber, kVarint) && !hasId) {
      hasId = ReadVarint(p, end, id);
      if (!hasId) return false;
    } else if (tag == Tag(AllocEntry::kObjectTypeFieldNumber, kVarint) && !hasType) {
      hasType = ReadVarint(p, end, type);
      if (!hasType) return false;
    } else {
      return false;
    }
  }
  return hasId && hasType;
}

}  // namespace

bool UpdateFrame::DecodeAlloc(const uint8_t* p, const uint8_t* end) {
  _kind = Kind::Alloc;
  _allocated.clear();
  while (p != end) {
    uint32_t tag = 0;
    const uint8_t* entryEnd = nullptr;
    if (!ReadTag(p, end, tag) ||
        tag != Tag(tp::AllocObjects::kObjectsFieldNumber, kLengthDelimited) ||
        !ReadLength(p, end, entryEnd))
      return false;
    uint64_t id = 0;
    uint64_t type = 0;
    if (!ReadEntryInOrder(p, entryEnd, id, type) && !ReadEntry(p, entryEnd, id, type)) return false;
    _allocated.emplace_back(int32_t(id), int32_t(type));
    p = entryEnd;
  }
  return true;
}

namespace {

// The fields of one state message as read, before its cell is.
struct StateFields {
  uint64_t id = 0;
  uint64_t timestamp = 0;
  uint64_t type = 0;
  const uint8_t* cell = nullptr;
  const uint8_t* cellEnd = nullptr;
  bool hasType = false;
};

// The state in the order the streamer writes it (by field number: id,
// stamp, cell, then the type or nothing), read straight through.
inline bool ReadStateInOrder(const uint8_t* p, const uint8_t* end, StateFields& f) {
  using Object = Protocol::Object;
  if (!ReadByteTag(p, end, Tag(Object::kObjectIdFieldNumber, kVarint)) ||
      !ReadVarint(p, end, f.id) ||
      !ReadByteTag(p, end, Tag(Object::kTimestampFieldNumber, kVarint)) ||
      !ReadVarint(p, end, f.timestamp) ||
      !ReadByteTag(p, end, Tag(Object::kValueFieldNumber, kLengthDelimited)) ||
      !ReadLength(p, end, f.cellEnd))
    return false;
  f.cell = p;
  p = f.cellEnd;
  if (p == end) return true;
  f.hasType = true;
  return ReadByteTag(p, end, Tag(Object::kObjectTypeFieldNumber, kVarint)) &&
         ReadVarint(p, end, f.type) && p == end;
}

// Any order, each field at most once.
bool ReadState(const uint8_t* p, const uint8_t* end, StateFields& f) {
  using Object = Protocol::Object;
  f = StateFields();
  bool hasId = false;
  bool hasTimestamp = false;
  while (p != end) {
    uint32_t tag = 0;
    if (!ReadTag(p, end, tag)) return false;
    if (tag == Tag(Object::kObjectIdFieldNumber, kVarint) && !hasId) {
      if (!ReadVarint(p, end, f.id)) return false;
      hasId = true;
    } else if (tag == Tag(Object::kTimestampFieldNumber, kVarint) && !hasTimestamp) {
      if (!ReadVarint(p, end, f.timestamp)) return false;
      hasTimestamp = true;
    } else if (tag == Tag(Object::kObjectTypeFieldNumber, kVarint) && !f.hasType) {
      if (!ReadVarint(p, end, f.type)) return false;
      f.hasType = true;
    } else if (tag == Tag(Object::kValueFieldNumber, kLengthDelimited) && !f.cell) {
      if (!ReadLength(p, end, f.cellEnd)) return false;
      f.cell = p;
      p = f.cellEnd;
    } else {
      return false;
    }
  }
  // Without its required fields the frame is protobuf's to refuse.
  return hasId && hasTimestamp && f.cell;
}

}  // namespace

bool UpdateFrame::DecodeState(const uint8_t* p, const uint8_t* end) {
  uint32_t tag = 0;
  const uint8_t* objectEnd = nullptr;
  if (!ReadTag(p, end, tag) || tag != Tag(tp::UpdateObject::kObjectFieldNumber, kLengthDelimited) ||
      !ReadLength(p, end, objectEnd) || objectEnd != end)
    return false;
  StateFields f;
  if (!ReadStateInOrder(p, end, f) && !ReadState(p, end, f)) return false;
  Protocol::Object* state = DecodeCell(f.cell, f.cellEnd);
  if (!state) return false;
  state->set_object_id(int32_t(f.id));
  state->set_timestamp(int32_t(f.timestamp));
  if (f.hasType) {
    state->set_object_type(int32_t(f.type));
  } else {
    state->clear_object_type();
  }
  _kind = Kind::State;
  _state = state;
  return true;
}

Protocol::Object* UpdateFrame::DecodeCell(const uint8_t* p, const uint8_t* end) {
  // The cells of plain numbers, the most frequent states, are one field.
  // Each has a state message of its own, whose cell keeps that extension
  // alone, so that a frame only overwrites the number.
  const auto scalar = [this](Cell kind) {
    Protocol::Object& state = _states[size_t(kind)];
    return std::make_pair(&state, state.mutable_value());
  };
  const uint8_t* field = p;
  uint32_t tag = 0;
  if (p != end && ReadTag(field, end, tag)) {
    uint64_t number = 0;
    uint32_t bits32 = 0;
    uint64_t bits64 = 0;
    switch (tag) {
      case Tag(Protocol::kIntegerFieldNumber, kVarint):
        if (ReadVarint(field, end, number) && field == end) {
          auto [state, value] = scalar(Cell::Integer);
          value->SetExtension(Protocol::integer, int32_t(number));
          return state;
        }
        break;
      case Tag(Protocol::Ref::kRefObjectIdFieldNumber, kVarint):
        if (ReadVarint(field, end, number) && field == end) {
          auto [state, value] = scalar(Cell::Ref);
          value->SetExtension(Protocol::Ref::ref_object_id, int32_t(number));
          return state;
        }
        break;
      case Tag(Protocol::kBooleanFieldNumber, kVarint):
        if (ReadVarint(field, end, number) && field == end) {
          auto [state, value] = scalar(Cell::Boolean);
          value->SetExtension(Protocol::boolean, number != 0);
          return state;
        }
        break;
      case Tag(Protocol::kSingleprecisionFieldNumber, kFixed32):
        if (ReadFixed(field, end, bits32) && field == end) {
          float f;
          std::memcpy(&f, &bits32, sizeof f);
          auto [state, value] = scalar(Cell::Single);
          value->SetExtension(Protocol::singleprecision, f);
          return state;
        }
        break;
      case Tag(Protocol::kDoubleprecisionFieldNumber, kFixed64):
        if (ReadFixed(field, end, bits64) && field == end) {
          double d;
          std::memcpy(&d, &bits64, sizeof d);
          auto [state, value] = scalar(Cell::Double);
          value->SetExtension(Protocol::doubleprecision, d);
          return state;
        }
        break;
      case Tag(Protocol::kTransformFieldNumber, kLengthDelimited): {
        // A moving mob's cell, as a server writes it: position, orientation
        // and scale, every field set. Any other form goes to protobuf.
        const uint8_t* cellEnd = nullptr;
        double v[10];
        if (ReadLength(field, end, cellEnd) && cellEnd == end && ReadDoubles(field, end, 1, 3, v) &&
            ReadDoubles(field, end, 2, 4, v + 3) && ReadDoubles(field, end, 3, 3, v + 7) &&
            field == end) {
          auto [state, value] = scalar(Cell::Transform);
          protocol::transform* t = value->MutableExtension(Protocol::transform);
          protocol::point3f* position = t->mutable_position();
          position->set_x(v[0]);
          position->set_y(v[1]);
          position->set_z(v[2]);
          protocol::quaternion* orientation = t->mutable_orientation();
          orientation->set_x(v[3]);
          orientation->set_y(v[4]);
          orientation->set_z(v[5]);
          orientation->set_w(v[6]);
          protocol::point3f* scale = t->mutable_scale();
          scale->set_x(v[7]);
          scale->set_y(v[8]);
          scale->set_z(v[9]);
          return state;
        }
        break;
      }
      default:
        break;
    }
  }
  // Any other cell through protobuf, as deep below its limit of nesting as
  // in the whole envelope (Update, UpdateObject, Object, then the cell).
  constexpr int kEnclosing = 3;
  google::protobuf::io::CodedInputStream in(p, int(end - p));
  in.SetRecursionLimit(google::protobuf::io::CodedInputStream::GetDefaultRecursionLimit() -
                       kEnclosing);
  auto [state, value] = scalar(Cell::Other);
  if (!value->ParsePartialFromCodedStream(&in) || !in.ConsumedEntireMessage() ||
      !value->IsInitialized())
    return nullptr;
  return state;
}

bool UpdateFrame::DecodeRemove(const uint8_t* p, const uint8_t* end) {
  _kind = Kind::Remove;
  _removed.clear();
  while (p != end) {
    uint32_t tag = 0;
    uint64_t id = 0;
    if (!ReadTag(p, end, tag) || tag != Tag(tp::RemoveObjects::kObjectsFieldNumber, kVarint) ||
        !ReadVarint(p, end, id))
      return false;
    _removed.push_back(uint32_t(id));
  }
  return true;
}

}  // namespace veldrin::dm
