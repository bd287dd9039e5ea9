#pragma once

#include "lib/json/node.h"

namespace veldrin::audio {
class AudioManager;
}
namespace veldrin::dm {
class Store;
}
namespace veldrin::game_engine {
class GeometryCreationUtils;
class Renderer;
}  // namespace veldrin::game_engine
namespace veldrin::lua {
class ScriptHost;
}
namespace veldrin::phys {
class OctTree;
}

namespace veldrin::client {

class RenderEntityMaps;

// What the client's memory figures are gathered from; each may be null.
struct MemoryStatsSources {
  const dm::Store* store = nullptr;
  phys::OctTree* octTree = nullptr;
  game_engine::Renderer* renderer = nullptr;
  const lua::ScriptHost* scriptHost = nullptr;
  const RenderEntityMaps* renderEntities = nullptr;
  audio::AudioManager* audio = nullptr;
  game_engine::GeometryCreationUtils* geometry = nullptr;
};

// The client's rows [category, bytes, owners], ascending by bytes, ending
// with their "total"; the audio manager's and the shared geometry's are
// counted when given.
json::Node GetMemoryStats(const MemoryStatsSources& sources);

// Reason to the number of live traces of the store's objects, by reason.
json::Node GetTraceStats(const dm::Store* store);

}  // namespace veldrin::client
