/*
 * Builds the bytes of a whole server update for tests that feed a replica. Each message is an
 * envelope with a type, most with a payload set as a protobuf extension, and Framed serializes it
 * and frames it for the wire. The pieces are joined in the order the receiver reads them: begin,
 * tick, allocations, object info, removals, debug shapes, end.
 */
#include "client/core/tests/update_frames.h"

#include "protocols/tests/loopback.h"

namespace veldrin::client::testing {

namespace proto = tesseract::protocol;
using protocol::testing::Frame;

std::string Framed(const proto::Update& update) {
  std::string bytes;
  update.SerializeToString(&bytes);
  return Frame(bytes);
}

proto::Update Envelope(proto::Update::Type type) {
  proto::Update update;
  update.set_type(type);
  return update;
}

// Only `now` is given, so the interval and the next message time keep their defaults of 50 ms.
std::string UpdateFrames(uint32_t sequence, uint32_t now, const std::vector<int32_t>& alloced,
                         const std::vector<uint32_t>& removed) {
  return UpdateFrames(sequence, ServerTick{now}, alloced, removed);
}

std::string UpdateFrames(uint32_t sequence, const ServerTick& serverTick,
                         const std::vector<int32_t>& alloced,
                         const std::vector<uint32_t>& removed) {
  proto::Update begin = Envelope(proto::Update::BeginUpdate);
  begin.MutableExtension(proto::BeginUpdate::extension)->set_sequence_number(sequence);
  proto::Update tick = Envelope(proto::Update::SetServerTick);
  proto::SetServerTick* t = tick.MutableExtension(proto::SetServerTick::extension);
  t->set_now(serverTick.now);
  t->set_interval(serverTick.interval);
  t->set_next_msg_time(serverTick.nextMsgTime);
  std::string frames = Framed(begin) + Framed(tick);
  // With no ids the message is left out altogether, not sent empty.
  if (!alloced.empty()) {
    proto::Update alloc = Envelope(proto::Update::AllocObjects);
    for (int32_t id : alloced) {
      proto::AllocObjects::Entry* entry =
          alloc.MutableExtension(proto::AllocObjects::extension)->add_objects();
      entry->set_object_id(id);
      entry->set_object_type(kEntityType);
    }
    frames += Framed(alloc);
  }
  proto::Update info = Envelope(proto::Update::UpdateObjectsInfo);
  // Sent even when nothing is removed, with a count of 0; it is taken from the same list as the
  // ids below, so the two agree.
  info.MutableExtension(proto::UpdateObjectsInfo::extension)->set_remove_count(removed.size());
  frames += Framed(info);
  if (!removed.empty()) {
    proto::Update remove = Envelope(proto::Update::RemoveObjects);
    for (uint32_t id : removed) {
      remove.MutableExtension(proto::RemoveObjects::extension)->add_objects(id);
    }
    frames += Framed(remove);
  }
  proto::Update shapes = Envelope(proto::Update::UpdateDebugShapes);
  // The mutable call is made for its effect: it marks the shape list as present though it is
  // empty.
  shapes.MutableExtension(proto::UpdateDebugShapes::extension)->mutable_shapelist();
  return frames + Framed(shapes) + Framed(Envelope(proto::Update::EndUpdate));
}

}  // namespace veldrin::client::testing
