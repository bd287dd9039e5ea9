#pragma once

// The streamer's hook for map and set changes; included only where the
// store's container notices are instantiated.

#include <memory>

#include "dm/store.h"
#include "dm/store_trace_object.h"
#include "dm/streamer.h"
#include "dm/trace.h"
#include "dm/trace_kind.h"

namespace veldrin::dm {

template <typename M>
void Streamer::OnContainerChanged(M& container) {
  const ObjectId id = container.GetObjectId();
  if (_tracer->HasTraces(id)) return;
  // The store tells the container's traces only after this returns, so the
  // new trace hears the change in progress too.
  const auto face = _store.TraceObject("streamer", container, _category);
  // The category's tracer is buffered, so the factory made the buffered kind.
  std::shared_ptr<TraceBuffered> trace =
      std::static_pointer_cast<typename TraceKind<M>::Buffered>(face);
  std::weak_ptr<TraceBuffered> weak = trace;
  face->OnModified([this, weak, &container] { QueueModifiedObject(weak, &container); });
  _traces.try_emplace(id, std::move(trace));
}

}  // namespace veldrin::dm
