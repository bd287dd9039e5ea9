// The client's own reading of update frames against protobuf's: each frame
// is read by an update frame and parsed by protobuf, and both must refuse it
// or both give the same message. The input is a run of frames, each after a
// two-byte little-endian length (the last takes what is left), read through
// one frame object, so that what a frame keeps from the one before shows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "dm/update_frame.h"
#include "fuzz_support.h"
#include "protocols/tesseract.pb.h"
#include "protocols/updates.h"

namespace dm = veldrin::dm;
namespace fuzz = veldrin::fuzz;
namespace protocol = veldrin::protocol;
namespace tp = veldrin::tesseract::protocol;

namespace {

// The envelope the frame stands for.
tp::Update Envelope(const dm::UpdateFrame& frame) {
  tp::Update update;
  switch (frame.GetKind()) {
    case dm::UpdateFrame::Kind::Parsed:
      update = frame.GetUpdate();
      break;
    case dm::UpdateFrame::Kind::Alloc:
      protocol::BuildAllocObjects(update, frame.GetAllocated());
      break;
    case dm::UpdateFrame::Kind::State:
      update.set_type(tp::Update::UpdateObject);
      *update.MutableExtension(tp::UpdateObject::extension)->mutable_object() = frame.GetState();
      break;
    case dm::UpdateFrame::Kind::Remove: {
      update.set_type(tp::Update::RemoveObjects);
      auto* removed = update.MutableExtension(tp::RemoveObjects::extension);
      for (uint32_t id : frame.GetRemoved()) removed->add_objects(id);
      break;
    }
  }
  return update;
}

void Compare(dm::UpdateFrame& frame, const uint8_t* data, size_t size) {
  tp::Update expected;
  const bool parsed = expected.ParsePartialFromArray(data, int(size));
  const bool read = frame.ParsePartialFromArray(data, int(size));
  if (parsed != read)
    fuzz::Fault(std::string("protobuf ") + (parsed ? "parses" : "refuses") +
                " a frame the update frame " + (read ? "reads" : "refuses"));
  if (!parsed) return;
  if (expected.IsInitialized() != frame.IsInitialized())
    fuzz::Fault("the frame and protobuf differ on the required fields");
  const tp::Update actual = Envelope(frame);
  if (actual.SerializePartialAsString() != expected.SerializePartialAsString())
    fuzz::Fault("the frame reads " + actual.ShortDebugString() + ", protobuf " +
                expected.ShortDebugString());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dm::UpdateFrame frame;
  const uint8_t* end = data + size;
  while (data != end) {
    size_t length = size_t(end - data);
    if (length >= 2) {
      const size_t claimed = size_t(data[0]) | size_t(data[1]) << 8;
      data += 2;
      length = std::min(claimed, size_t(end - data));
    }
    Compare(frame, data, length);
    data += length;
  }
  return 0;
}
