/*
 * Lets a script own a buffered tracer. The factory finds the simulation's store through the Lua
 * state, registers a new tracer there under a fresh category and returns a wrapper, whose
 * destructor takes the tracer out again. The wrapper keeps the store's id and looks the store up
 * when it dies.
 */
#include "simulation/lua/tracer_buffered_wrapper.h"

#include <utility>

#include "dm/store.h"
#include "dm/tracer_buffered.h"
#include "simulation/lua/lua_sim.h"
#include "simulation/simulation.h"

namespace veldrin::lua::sim {
namespace {

// The engine's own tracers use small categories.
int nextCategory = 2000;

std::shared_ptr<TracerBufferedWrapper> CreateTracer(lua_State* L, const std::string& name) {
  return TracerBufferedWrapper::Create(*GetSimulation(L).GetStore(), name);
}

}  // namespace

std::shared_ptr<TracerBufferedWrapper> TracerBufferedWrapper::Create(dm::Store& store,
                                                                     const std::string& name) {
  // The number is used up before AddTracer can throw. If 2000 is already taken, that call fails
  // and the next one tries 2001.
  const int category = nextCategory++;
  auto tracer = std::make_shared<dm::TracerBuffered>(name, store);
  store.AddTracer(tracer, category);
  // The constructor is private, so std::make_shared could not reach it.
  return std::shared_ptr<TracerBufferedWrapper>(
      new TracerBufferedWrapper(std::move(tracer), store.GetStoreId(), category));
}

TracerBufferedWrapper::TracerBufferedWrapper(std::shared_ptr<dm::TracerBuffered> tracer,
                                             int storeId, int category)
    : tracer_(std::move(tracer)), storeId_(storeId), category_(category) {}

// Only while the store still holds this very tracer: a store that cleared
// its tracers, or one made anew under the same id, is left alone.
TracerBufferedWrapper::~TracerBufferedWrapper() {
  dm::Store* store = dm::Store::FindStore(storeId_);
  // HasTracer comes first so that GetTracer is asked only for a category the store has.
  if (store && store->HasTracer(category_) && store->GetTracer(category_) == tracer_) {
    store->RemoveTracer(category_);
  }
}

void TracerBufferedWrapper::Flush() { tracer_->Flush(); }
void TracerBufferedWrapper::Start() { tracer_->Start(); }
void TracerBufferedWrapper::Stop() { tracer_->Stop(); }

luabind::scope TracerScope() {
  luabind::scope bound(
      luabind::class_<TracerBufferedWrapper, std::shared_ptr<TracerBufferedWrapper>>(
          "TracerBuffered")
          .def("flush", &TracerBufferedWrapper::Flush)
          .def("start", &TracerBufferedWrapper::Start)
          .def("stop", &TracerBufferedWrapper::Stop)
          .property("category", &TracerBufferedWrapper::GetCategory));
  // luabind's comma operator appends to bound itself, so the result of the expression can be
  // dropped.
  bound, luabind::def("create_tracer", &CreateTracer);
  return bound;
}

}  // namespace veldrin::lua::sim
