/*
 * Hands out resource handles and node serials in rising order and answers 0 once a range is used
 * up.
 */
#include "kiln3d/handle_counters.h"

#include <limits>

#include "kiln3d/engine_log.h"
#include "kiln3d/modules.h"

namespace Kiln3D {

namespace {

uint32_t nextResourceHandle = 2;
uint32_t nextNodeSerial = 2;

}  // namespace

uint32_t takeResourceHandle() {
  // 0 is a final state: later calls end here too, unless setNextHandles sets a new value.
  if (nextResourceHandle == 0) return 0;
  const uint32_t handle = nextResourceHandle;
  // The last value is given out once; then the counter sits at 0.
  nextResourceHandle = handle == std::numeric_limits<uint32_t>::max() ? 0 : handle + 1;
  return handle;
}

uint32_t peekResourceHandle() { return nextResourceHandle; }

uint32_t takeNodeSerial() {
  // Serials 2 to 67108863 are given out, which makes 67108862 of them, hence the minus one in the
  // message.
  if (nextNodeSerial > kMaxNodeSerial) {
    if (EngineLog* log = Modules::logIfCreated())
      log->writeError("No scene node handles left (%u in use)", kMaxNodeSerial - 1);
    return 0;
  }
  return nextNodeSerial++;
}

namespace detail {
void setNextHandles(uint32_t resource, uint32_t nodeSerial) {
  nextResourceHandle = resource;
  nextNodeSerial = nodeSerial;
}
}  // namespace detail

}  // namespace Kiln3D
