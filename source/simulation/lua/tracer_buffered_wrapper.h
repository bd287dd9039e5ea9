#pragma once

#include <memory>
#include <string>

#include "lib/lua/luabind.h"

namespace veldrin::dm {
class Store;
class TracerBuffered;
}  // namespace veldrin::dm

namespace veldrin::lua::sim {

// A buffered tracer of a script's own: traces made with its category queue
// their changes in it until the script flushes it. The store holds the
// tracer under the category and Lua holds this wrapper; when Lua lets go,
// the category leaves the store, so a forgotten tracer costs nothing more.
class TracerBufferedWrapper {
 public:
  // Takes the next category (from 2000 on, never reused) and registers a
  // new tracer, recording from the start, under it. A category the store
  // already has throws "duplicate tracer category " and the number.
  static std::shared_ptr<TracerBufferedWrapper> Create(dm::Store& store, const std::string& name);
  ~TracerBufferedWrapper();
  TracerBufferedWrapper(const TracerBufferedWrapper&) = delete;
  TracerBufferedWrapper& operator=(const TracerBufferedWrapper&) = delete;

  void Flush();
  void Start();
  void Stop();
  int GetCategory() const { return category_; }

 private:
  TracerBufferedWrapper(std::shared_ptr<dm::TracerBuffered> tracer, int storeId, int category);

  std::shared_ptr<dm::TracerBuffered> tracer_;
  // By id: a game load replaces the store while Lua may still hold this.
  int storeId_;
  int category_;
};

// The class `TracerBuffered` and the factory `create_tracer`, for
// `_veldrin.sim`.
luabind::scope TracerScope();

}  // namespace veldrin::lua::sim
