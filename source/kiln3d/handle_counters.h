#pragma once

#include <cstdint>

namespace Kiln3D {

// Resource handles (and render-device object ids) and scene-node serials come
// from two unsigned counters that both start at 2. Neither wraps: once used
// up a counter answers 0, which names nothing.
uint32_t takeResourceHandle();
// The handle the next takeResourceHandle() gives (clone names carry it).
uint32_t peekResourceHandle();

// Node handles keep the scene id above the low 26 bits, so serials stop at
// 2^26 - 1; running out is logged.
constexpr int kNodeSerialBits = 26;
constexpr uint32_t kMaxNodeSerial = (1u << kNodeSerialBits) - 1;
uint32_t takeNodeSerial();

namespace detail {
// Tests reach the exhaustion paths without taking 2^26 handles.
void setNextHandles(uint32_t resource, uint32_t nodeSerial);
}  // namespace detail

}  // namespace Kiln3D
