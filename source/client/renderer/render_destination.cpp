/*
 * Draws the coloured debug regions of one destination and takes them away again. The debug-shapes
 * callback drives it: when the value selects the entity, each slot gets a new trace guard and a
 * node built from it, and otherwise all slots are emptied. Guard and node of a slot are set and
 * dropped together, so this class holds no region trace while hidden.
 */
#include "client/renderer/render_destination.h"

#include "client/renderer/debug_region_node.h"
#include "game_engine/debug_shapes_node.h"
#include "om/components/destination.h"

namespace veldrin::client {

namespace {

struct Slot {
  std::shared_ptr<om::DeepRegion3Guard> (om::Destination::*trace)(const char*, int);
  csg::Color4 colour;
};

// Row order fixes the slot numbers that GetRegionNode takes. Raising kSlots without adding a row
// would leave a null member pointer for OnShowDebugShapes to call.
const Slot kSlotTable[RenderDestination::kSlots] = {
    {&om::Destination::TraceRegion, csg::Color4(128, 0, 128, 128)},
    {&om::Destination::TraceReserved, csg::Color4(0, 255, 0, 128)},
    {&om::Destination::TraceAdjacent, csg::Color4(255, 0, 0, 128)},
};

}  // namespace

RenderDestination::RenderDestination(const std::weak_ptr<om::Entity>& entity,
                                     const std::shared_ptr<om::Destination>& destination,
                                     const RendererServices& services)
    : _engine(services.process.engine), _entity(entity), _destination(destination) {
  _showDebugShapesGuard =
      services.onShowDebugShapesChanged([this](int value) { OnShowDebugShapes(value); });
}

// The callback captures this, so the subscription ends before the members it uses are destroyed.
RenderDestination::~RenderDestination() { _showDebugShapesGuard.Clear(); }

void RenderDestination::GetMemoryProfile(dm::MemoryProfile& profile) const {
  profile["RenderDestination"][this] = sizeof(*this);
}

void RenderDestination::OnShowDebugShapes(int value) {
  if (SelectsEntity(value, _entity)) {
    for (int slot = 0; slot < kSlots; ++slot) {
      ShowRegion(slot, ((*_destination).*kSlotTable[slot].trace)("debug rendering", 2),
                 kSlotTable[slot].colour);
    }
    return;
  }
  for (int slot = 0; slot < kSlots; ++slot) HideRegion(slot);
}

void RenderDestination::ShowRegion(int slot, std::shared_ptr<om::DeepRegion3Guard> guard,
                                   const csg::Color4& colour) {
  // The parameter is empty after the move, so the node below is built from the stored guard.
  _regionGuards[slot] = std::move(guard);
  _regionNodes[slot] = CreateDebugRegionNode(*_engine, _entity, _regionGuards[slot], colour);
}

void RenderDestination::HideRegion(int slot) {
  _regionGuards[slot].reset();
  _regionNodes[slot].reset();
}

}  // namespace veldrin::client
